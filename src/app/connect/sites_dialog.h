#pragma once

#include "components/dialog_state.h"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace pelarin {

class PelarinApp;

// The sites worth opening once connected; a tap opens one outside the client.
class SitesDialogState : public pelarin::DialogState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the connect panel")
    // {label, picture, url} per site, in display order.
    Q_PROPERTY(QVariantList sites READ sites CONSTANT)

public:
    explicit SitesDialogState(PelarinApp& app, QObject* parent = nullptr);

    static QVariantList sites();
    Q_INVOKABLE void open(int index);

private:
    PelarinApp* m_app;
};

} // namespace pelarin
