#pragma once

#include "app_context.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace pelarin {

// One message of the support conversation.
struct Message {
    enum Type { text = 0, link = 1, picture = 2, qrcode = 3 };
    enum Delivery { sending = 0, sent = 1, failed = 2 };

    std::optional<qint64> id; // none until the service confirmed it
    QString content;
    int type = text;
    int direction = 0; // 0: written by the user; anything else: by support
    QString uid;       // 8 lower-case hex characters, made by the client
    QDateTime createdAt;
    int delivery = sent; // client-only, never sent

    // A new message of the user, not yet sent.
    static Message create(const QString& content, const Clock& clock);
    // MD5 of 32 secure random bytes, first 8 hex characters.
    static QString _uid();

    // Keeps the id when none is given.
    Message copyWith(std::optional<qint64> newId, int newDelivery) const;
    // "HH:mm" on the local calendar day of `now`, "MM-dd HH:mm" otherwise.
    QString at(const QDateTime& now) const;

    bool operator==(const Message&) const = default;
};

// The unread count of the menu badge and the conversation loaded since the
// client started. One for the whole application.
class MessageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int unread READ unread NOTIFY changed)

public:
    explicit MessageModel(QObject* parent = nullptr);

    static MessageModel& of(const AppContext& context) { return *context.messages; }

    int unread() const { return m_unread; }
    QList<Message>& messages() { return m_messages; }

    // Asks the service; any failure leaves the count as it was.
    QCoro::Task<> checkUnread(AppContext context);
    // Zero the count; notifies only when it was above zero.
    void mark();
    // Empties the conversation without notifying.
    void clear() { m_messages.clear(); }

Q_SIGNALS:
    void changed();

private:
    int m_unread = 0;
    QList<Message> m_messages;
};

} // namespace pelarin
