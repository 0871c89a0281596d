#pragma once

#include "components/loader.h"
#include "shell/page_state.h"
#include "support/conversation_store.h"
#include "support/message.h"
#include "support/push.h"

#include <QDateTime>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>

namespace pelarin {

// The chat with support over the conversation in MessageModel: loads what
// is missing, sends the user's text, and while shown keeps a push
// connection that says when support has written.
class SupportPageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(pelarin::LoaderState* loader READ loader CONSTANT)
    Q_PROPERTY(pelarin::MessageModel* messages READ messages CONSTANT)
    Q_PROPERTY(bool showJump READ showJump NOTIFY showJumpChanged)

public:
    // The kinds of tile; a type the client does not know is text.
    enum Kind { TextKind, LinkKind, PictureKind, QrcodeKind };
    Q_ENUM(Kind)

    static inline const QString copiedText = QStringLiteral("已复制");
    // Distance from the bottom beyond which the jump button shows.
    static constexpr double jumpDistance = 72;

    explicit SupportPageState(PelarinApp& app, QObject* parent = nullptr);
    ~SupportPageState() override;

    // Injected: how the push connection is made, its port, and the pause
    // before a sent message's tile takes its final state.
    PushFactory pushFactory = makeMqttPush;
    quint16 pushPort = 1883;
    std::chrono::milliseconds pushRetryFirst{1000};
    std::chrono::milliseconds pushRetryMax{60000};
    std::chrono::milliseconds replaceDelay{300};
    // Where each account's conversation is kept between runs.
    QString conversationFolder = ConversationStore::defaultFolder();

    LoaderState* loader() { return &m_loader; }
    MessageModel* messages() const { return context().messages; }
    bool showJump() const { return m_showJump; }
    QString topic() const { return m_topic; }
    qint64 highestSentId() const { return m_highestSentId; }
    PushClient* push() const { return m_push.get(); }

    // The input bar's text: trimmed, and sent when anything is left.
    Q_INVOKABLE void send(const QString& text);
    // A failed message of the user, sent again in its place with the same uid.
    Q_INVOKABLE void resend(int row);
    // The refresh button.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void openHelp();
    // Long press on a tile.
    Q_INVOKABLE void copy(int row);
    // Links open outside the client, and only web addresses or our own.
    Q_INVOKABLE void openLink(const QString& address);
    Q_INVOKABLE void openImage(const QString& address);
    // A picture message's address as the tile loads it: http or https with a
    // host, anything else empty (and shown as a broken picture).
    Q_INVOKABLE QUrl pictureAddress(const QString& content) const;
    Q_INVOKABLE void openQrcode(const QString& text);
    // The list moved: how far it can scroll and where it is.
    Q_INVOKABLE void scrolled(double maxExtent, double offset);
    Q_INVOKABLE int kind(int type) const;
    Q_INVOKABLE QString timeLabel(const QDateTime& createdAt) const;

    // A delivery of the push connection.
    void pushed(const QList<QByteArray>& payloads);

Q_SIGNALS:
    void showJumpChanged();
    // The view scrolls to the end of the list, on the next turn of the loop.
    void scrollToBottom(bool animated);

protected:
    void start() override;
    void detached() override;

private:
    QCoro::Task<int> _firstLoad();
    QCoro::Task<QList<Message>> _fetch();
    QCoro::Task<> _markRead(QList<Message> batch);
    QCoro::Task<> _fetchNew();
    // Sends a message already in the list and gives its tile the outcome.
    QCoro::Task<> _deliver(Message local);
    void _merge(const QList<Message>& fetched, bool animated);
    void _connectPush();
    // The conversation in memory is the signed-in account's own.
    void _adoptAccount();
    void _save() const;
    qint64 _newestId() const;

    LoaderState m_loader;
    QString m_topic;
    std::unique_ptr<PushClient> m_push;
    qint64 m_highestSentId = 0;
    bool m_showJump = false;
};

// A picture of a message, full-screen, to zoom and pan.
class ImagePageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(QUrl address READ address CONSTANT)

public:
    explicit ImagePageState(PelarinApp& app, QObject* parent = nullptr);
    // Empty unless a web address.
    QUrl address() const;
};

// The QR code of a message, as large as the page allows.
class QrcodePageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(QString text READ text CONSTANT)

public:
    explicit QrcodePageState(PelarinApp& app, QObject* parent = nullptr);
    QString text() const;
};

} // namespace pelarin
