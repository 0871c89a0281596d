/*
 * Keeps each account's messages as a JSON array in a file named after the account id. save()
 * converts and writes at once, while saveLater() queues the same save on one writer thread shared
 * by all stores. load() first waits for that queue to empty, so it sees what was queued before it.
 * Account ids of zero or below are neither read nor written.
 */
#include "support/conversation_store.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>

Q_LOGGING_CATEGORY(lcConversation, "pelarin.conversation")

namespace pelarin {

namespace {
// The time is stored in UTC with milliseconds, so it reads back as the same instant after a change
// of time zone. A message without an id gets no "id" key, which fromJson turns back into an empty
// id.
QJsonObject toJson(const Message& message)
{
    QJsonObject object{
        {QStringLiteral("content"), message.content},
        {QStringLiteral("type"), message.type},
        {QStringLiteral("direction"), message.direction},
        {QStringLiteral("uid"), message.uid},
        {QStringLiteral("createdAt"), message.createdAt.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("delivery"), message.delivery},
    };
    if (message.id) {
        object.insert(QStringLiteral("id"), *message.id);
    }
    return object;
}

// Only createdAt, uid and content are required. A missing type or direction becomes 0 and a
// missing delivery becomes sent. A value that is no object reads as an empty one and so fails the
// date check.
std::optional<Message> fromJson(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    const QDateTime createdAt =
        QDateTime::fromString(object.value(QStringLiteral("createdAt")).toString(), Qt::ISODateWithMs);
    const QString uid = object.value(QStringLiteral("uid")).toString();
    if (!createdAt.isValid() || uid.isEmpty() || !object.value(QStringLiteral("content")).isString()) {
        return std::nullopt;
    }
    Message message;
    if (object.value(QStringLiteral("id")).isDouble()) {
        message.id = object.value(QStringLiteral("id")).toInteger();
    }
    message.content = object.value(QStringLiteral("content")).toString();
    message.type = object.value(QStringLiteral("type")).toInt();
    message.direction = object.value(QStringLiteral("direction")).toInt();
    message.uid = uid;
    message.createdAt = createdAt;
    message.delivery = object.value(QStringLiteral("delivery")).toInt(Message::sent);
    if (message.delivery == Message::sending) {
        // Its send ended with the process; a confirmed copy, if any, replaces it on the next fetch.
        message.delivery = Message::failed;
    }
    return message;
}

// One thread, so writes of the same file never overtake each other. It runs
// only when nothing else wants the processor: woken at normal priority, it
// would preempt the interface thread that just queued the write.
class Writer : public QThreadPool {
public:
    Writer()
    {
        setMaxThreadCount(1);
        setThreadPriority(QThread::IdlePriority);
    }
};

Writer& writer()
{
    // Created on first use and shared by every store, which is what keeps all writes in one queue.
    static Writer pool;
    return pool;
}
} // namespace

QString ConversationStore::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("conversations"));
}

QString ConversationStore::_path(qint64 accountId) const
{
    return QDir(m_folder).filePath(QString::number(accountId) + QStringLiteral(".json"));
}

QList<Message> ConversationStore::load(qint64 accountId) const
{
    // Blocks the calling thread. It must not run on the writer thread, which would then wait for
    // itself.
    waitForWrites();
    QFile file(_path(accountId));
    if (accountId <= 0 || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Text that is not valid JSON gives a null document, whose array is empty, so the result is an
    // empty list.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    QList<Message> messages;
    const QJsonArray array = document.array();
    for (const auto& value : array) {
        if (const auto message = fromJson(value)) {
            messages << *message;
        } else {
            qCDebug(lcConversation) << "a damaged message skipped in" << file.fileName();
        }
    }
    return messages;
}

bool ConversationStore::save(qint64 accountId, const QList<Message>& messages) const
{
    if (accountId <= 0 || !QDir().mkpath(m_folder)) {
        return false;
    }
    QJsonArray array;
    for (const Message& message : messages) {
        array.append(toJson(message));
    }
    QSaveFile file(_path(accountId));
    if (!file.open(QIODevice::WriteOnly)) {
        qCDebug(lcConversation) << "cannot write" << file.fileName() << file.errorString();
        return false;
    }
    // Only its owner reads a conversation.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The result of write() needs no check here: QSaveFile remembers a write error, and commit()
    // then returns false and leaves the old file in place.
    file.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
    return file.commit();
}

void ConversationStore::saveLater(qint64 accountId, QList<Message> messages) const
{
    // The job owns copies of the store and the list, so the caller's store may be gone when it
    // runs. Each job holds the whole conversation, so the last one queued decides the file's
    // content.
    writer().start([store = *this, accountId, messages = std::move(messages)] {
        if (!store.save(accountId, messages)) {
            qCDebug(lcConversation) << "the conversation was not saved";
        }
    });
}

void ConversationStore::waitForWrites()
{
    writer().waitForDone();
}

} // namespace pelarin
