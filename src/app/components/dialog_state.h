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
// `owner` is the screen that opened it, for dialogs whose buttons act on it.
class DialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by DialogState::show")
    Q_PROPERTY(QObject* owner READ owner CONSTANT)

public:
    DialogState(QObject* owner, QObject* parent = nullptr);

    QObject* owner() const { return m_owner; }
    Route* route() const { return m_route; }

    // Closes the dialog with the result (nothing: closed without one).
    Q_INVOKABLE void close(const QVariant& result = {});

    // Shows the QML file of the module ("pages/SitesDialog.qml") as a dialog
    // and gives its result once it is closed. `route` receives the dialog's route.
    static QCoro::Task<QVariant> show(PelarinApp& app, const QString& file, QObject* owner = nullptr,
                                      QPointer<Route>* route = nullptr);

private:
    QPointer<QObject> m_owner;
    QPointer<Route> m_route;
};

} // namespace pelarin
