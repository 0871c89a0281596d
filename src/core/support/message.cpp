#include "support/message.h"

#include "rpc/message.h"
#include "util/clock.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <array>
#include <exception>

Q_LOGGING_CATEGORY(lcMessages, "pelarin.messages")

namespace pelarin {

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
    const bool today = local.date() == now.toLocalTime().date();
    return local.toString(today ? QStringLiteral("HH:mm") : QStringLiteral("MM-dd HH:mm"));
}

MessageModel::MessageModel(QObject* parent)
    : QObject(parent)
{
}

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
