#pragma once

#include "shell/navigator.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace pelarin {

class PelarinApp;

// Behind a dialog that only closes with a result: its QML calls `close`.
// Dialogs whose buttons act on their page derive a typed state from it.
class DialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by DialogState::show")

public:
    explicit DialogState(QObject* parent = nullptr);

    Route* route() const { return m_route; }

    // Closes the dialog with the result (nothing: closed without one).
    Q_INVOKABLE void close(const QVariant& result = {});

    // Shows the QML file of the module ("connect/SitesDialog.qml") as a dialog
    // behind `state` (taken; a plain DialogState when none) and gives its
    // result once it is closed. `route` receives the dialog's route; `options`
    // say whether a tap outside or the back key closes it.
    static QCoro::Task<QVariant> show(PelarinApp& app, const QString& file, DialogState* state = nullptr,
                                      QPointer<Route>* route = nullptr, Route::Options options = {});

private:
    QPointer<Route> m_route;
};

// Layout rules every dialog follows.
class DialogRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // One or two actions make a row of buttons; any other number shows none.
    Q_INVOKABLE static bool showsActionRow(int actions) { return actions == 1 || actions == 2; }
};

} // namespace pelarin
