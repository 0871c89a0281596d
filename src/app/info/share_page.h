#pragma once

#include "components/loader.h"
#include "shell/page_state.h"

#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace pelarin {

struct ShareInfo;

// The invitation page: the user's own code, a QR code of the download
// address, the invitation text to copy and the reward rules.
class SharePageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(pelarin::LoaderState* loader READ loader CONSTANT)
    // {url, message, description, rules}, once loaded.
    Q_PROPERTY(QVariantMap info READ info NOTIFY infoChanged)
    // The account's own code, not the service's; empty when it has none.
    Q_PROPERTY(QString inviteCode READ inviteCode NOTIFY inviteCodeChanged)

public:
    static constexpr int pageNumber = 17;
    static inline const QString copiedText = QStringLiteral("已复制");

    explicit SharePageState(PelarinApp& app, QObject* parent = nullptr);

    LoaderState* loader() { return &m_loader; }
    QVariantMap info() const { return m_loader.value().toMap(); }
    QString inviteCode() const;

    void load();
    // The copy icon next to the code, and the invitation-link button.
    Q_INVOKABLE void copyCode();
    Q_INVOKABLE void copyMessage();

    static QVariantMap infoMap(const ShareInfo& info);

Q_SIGNALS:
    void infoChanged();
    void inviteCodeChanged();

protected:
    void start() override { load(); }

private:
    void _copy(const QString& text);

    LoaderState m_loader;
};

} // namespace pelarin
