#pragma once

#include "app_context.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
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
    // Keeps the id when none is given.
    Message copyWith(std::optional<qint64> newId, int newDelivery) const;
    // "HH:mm" on the local calendar day of `now`, "MM-dd HH:mm" otherwise.
    QString at(const QDateTime& now) const;

    bool operator==(const Message&) const = default;

private:
    // MD5 of 32 secure random bytes, first 8 hex characters.
    static QString _uid();
};

// The support conversation as a list model, one row per message, and the
// unread count of the menu badge. One for the whole application.
class MessageModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int unread READ unread NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // "messageId", not "id": QML reserves "id" for an object's own name.
    enum Role {
        IdRole = Qt::UserRole + 1,
        ContentRole,
        TypeRole,
        DirectionRole,
        UidRole,
        CreatedAtRole,
        DeliveryRole,
    };
    Q_ENUM(Role)

    explicit MessageModel(QObject* parent = nullptr);

    static MessageModel& of(const AppContext& context) { return *context.messages; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_messages.size()); }
    // Throws std::out_of_range outside 0 to count() - 1.
    const Message& at(int row) const;
    const QList<Message>& messages() const { return m_messages; }
    // The row of the message with this uid, or -1.
    int rowOf(const QString& uid) const;

    void append(const Message& message);
    // Throws std::out_of_range outside 0 to count() - 1.
    void replace(int row, const Message& message);
    // Replaces the message with the same uid; false when there is none.
    bool replace(const Message& message);
    // The whole conversation at once, as after loading it.
    void setMessages(QList<Message> messages);
    // Empties the conversation; the unread count stays.
    void clear() { setMessages({}); }

    // The account the conversation belongs to; 0 for none.
    qint64 accountId() const { return m_accountId; }
    void setAccountId(qint64 accountId) { m_accountId = accountId; }

    int unread() const { return m_unread; }
    // Asks the service; any failure leaves the count as it was.
    QCoro::Task<> checkUnread(AppContext context);
    // Zero the count; notifies only when it was above zero.
    void mark();

Q_SIGNALS:
    // The unread count changed.
    void changed();
    void countChanged();

private:
    int m_unread = 0;
    qint64 m_accountId = 0;
    QList<Message> m_messages;
};

} // namespace pelarin
