/*
 * Creates chat messages and holds them as rows of a list model, beside a separate unread count. A
 * message is found again by its uid, which exists before any id does, so a changed copy can take
 * the place of its row. Changes to the rows are announced through Qt's model signals, and
 * countChanged follows when the number of rows differs. The unread count is fetched by checkUnread
 * and zeroed by mark without touching the rows.
 */
#include "support/message.h"

#include "rpc/message.h"
#include "util/clock.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <array>
#include <exception>
#include <stdexcept>
#include <string>

Q_LOGGING_CATEGORY(lcMessages, "pelarin.messages")

namespace pelarin {

// The id stays empty and the state is sending; copyWith later yields the copy that carries the
// outcome.
Message Message::create(const QString& content, const Clock& clock)
{
    Message message;
    message.content = content;
    message.type = text;
    message.direction = 0;
    message.uid = _uid();
    message.createdAt = clock.now();
    message.delivery = sending;
    return message;
}

QString Message::_uid()
{
    std::array<quint32, 8> random; // 32 bytes
    // The size counts quint32 elements, 8 of them, whereas the hash below takes sizeof, the same
    // data as 32 bytes.
    QRandomGenerator::system()->fillRange(random.data(), random.size());
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char*>(random.data()), sizeof(random)), QCryptographicHash::Md5);
    return QString::fromLatin1(digest.toHex().left(8));
}

Message Message::copyWith(std::optional<qint64> newId, int newDelivery) const
{
    Message copy = *this;
    if (newId) {
        copy.id = newId;
    }
    copy.delivery = newDelivery;
    return copy;
}

QString Message::at(const QDateTime& now) const
{
    const QDateTime local = createdAt.toLocalTime();
    // Calendar days are compared, not elapsed time: a message of 23:59 read at 00:01 is two
    // minutes old and still shows its date.
    const bool today = local.date() == now.toLocalTime().date();
    return local.toString(today ? QStringLiteral("HH:mm") : QStringLiteral("MM-dd HH:mm"));
}

MessageModel::MessageModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int MessageModel::rowCount(const QModelIndex& parent) const
{
    // A list is flat: only the invalid root index has rows, and an item reports no children.
    return parent.isValid() ? 0 : count();
}

QVariant MessageModel::data(const QModelIndex& index, int role) const
{
    // Refuses a row outside the list, so the unchecked at() below stays within its range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Message& message = m_messages.at(index.row());
    switch (role) {
    case IdRole:
        // Without an id the variant is invalid, which QML sees as undefined rather than as 0.
        return message.id ? QVariant(*message.id) : QVariant();
    case Qt::DisplayRole:
    case ContentRole:
        return message.content;
    case TypeRole:
        return message.type;
    case DirectionRole:
        return message.direction;
    case UidRole:
        return message.uid;
    case CreatedAtRole:
        return message.createdAt;
    case DeliveryRole:
        return message.delivery;
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageModel::roleNames() const
{
    return {
        {IdRole, "messageId"},        {ContentRole, "content"}, {TypeRole, "type"},
        {DirectionRole, "direction"}, {UidRole, "uid"},         {CreatedAtRole, "createdAt"},
        {DeliveryRole, "delivery"},
    };
}

const Message& MessageModel::at(int row) const
{
    // QList::at only asserts its range, and not in release builds, so the exception has to come
    // from here.
    if (row < 0 || row >= count()) {
        throw std::out_of_range("no message at row " + std::to_string(row));
    }
    return m_messages.at(row);
}

// Should two rows share a uid, the one with the higher row number is found.
int MessageModel::rowOf(const QString& uid) const
{
    // From the newest: what is looked up is mostly what just arrived or was just sent.
    for (int row = count() - 1; row >= 0; --row) {
        if (m_messages.at(row).uid == uid) {
            return row;
        }
    }
    return -1;
}

void MessageModel::append(const Message& message)
{
    // The new row's number is the count before the append: with 3 messages, first and last are
    // both 3. The call must come before the list changes.
    beginInsertRows(QModelIndex(), count(), count());
    m_messages.append(message);
    endInsertRows();
    Q_EMIT countChanged();
}

void MessageModel::replace(int row, const Message& message)
{
    // This refers into the list itself, so the comparisons must be finished before the row is
    // assigned below; afterwards old would already be the new message.
    const Message& old = at(row);
    // Only the roles that differ, so a delegate redraws what changed.
    QList<int> roles;
    const auto differs = [&](bool different, int role) {
        if (different) {
            roles << role;
        }
    };
    differs(old.id != message.id, IdRole);
    differs(old.content != message.content, ContentRole);
    differs(old.type != message.type, TypeRole);
    differs(old.direction != message.direction, DirectionRole);
    differs(old.uid != message.uid, UidRole);
    differs(old.createdAt != message.createdAt, CreatedAtRole);
    differs(old.delivery != message.delivery, DeliveryRole);
    if (roles.isEmpty()) {
        return;
    }
    // data() answers the display role with the content too, so both change together.
    if (roles.contains(ContentRole)) {
        roles << Qt::DisplayRole;
    }
    m_messages[row] = message;
    const QModelIndex changedIndex = index(row);
    Q_EMIT dataChanged(changedIndex, changedIndex, roles);
}

bool MessageModel::replace(const Message& message)
{
    const int row = rowOf(message.uid);
    if (row < 0) {
        return false;
    }
    replace(row, message);
    return true;
}

void MessageModel::setMessages(QList<Message> messages)
{
    // Compared before the move, which empties the argument. The reset happens even for an equal
    // list, but countChanged is emitted only for a different size.
    const bool countDiffers = messages.size() != m_messages.size();
    beginResetModel();
    m_messages = std::move(messages);
    endResetModel();
    if (countDiffers) {
        Q_EMIT countChanged();
    }
}

// The context is taken by value so that it outlasts the suspension. The model itself is used after
// the wait and must still exist then. Errors are logged and swallowed, so the awaiting code sees
// none of them.
QCoro::Task<> MessageModel::checkUnread(AppContext context)
{
    std::optional<qint64> count;
    try {
        count = co_await MessageProxy::of(context).unread();
    } catch (const std::exception& e) {
        // Error texts never carry the request's address, hence never the token.
        qCDebug(lcMessages) << "unread count unavailable:" << e.what();
    } catch (...) {
        qCDebug(lcMessages) << "unread count unavailable";
    }
    // Still empty after a failure, in which case neither the count nor its listeners are touched.
    if (!count) {
        co_return;
    }
    m_unread = int(*count);
    Q_EMIT changed();
}

void MessageModel::mark()
{
    if (m_unread <= 0) {
        return;
    }
    m_unread = 0;
    Q_EMIT changed();
}

} // namespace pelarin
