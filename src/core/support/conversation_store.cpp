#include "support/conversation_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>

#include <optional>
#include <utility>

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
    return message;
}

QList<Message> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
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

// What is not on disk yet, per file. Saves come from the interface thread;
// the writer's thread and the end of the process write them.
struct Shared {
    struct Unwritten {
        QList<Message> newest;
        quint64 generation = 0;
        bool queued = false; // a job of the writer will take the newest
    };

    QMutex mutex; // the bookkeeping only, never held over a file operation
    QHash<QString, Unwritten> unwritten;
    QHash<QString, quint64> onDisk; // the generation each file holds
    quint64 generations = 0;
    std::function<void()> beforeCommit;
    // One rename at a time, each after its look at what is on disk: an older
    // write that ends late never replaces a newer one.
    QMutex commit;
};

// Never destroyed: the process may end while the writer's thread is busy, and nothing waits for it.
Shared& shared()
{
    static auto* const state = new Shared;
    return *state;
}

// One thread at normal priority: the interface never waits for it, so it
// need not give way; coalescing keeps it from writing the same file over
// and over.
QThreadPool& writer()
{
    static auto* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        return made;
    }();
    return *pool;
}

// Writes the newest unwritten state of the file, if there is one.
bool writeNewest(const QString& path, bool onWriter)
{
    Shared& state = shared();
    QList<Message> messages;
    quint64 generation = 0;
    std::function<void()> beforeCommit;
    {
        const QMutexLocker lock(&state.mutex);
        const auto it = state.unwritten.find(path);
        if (it == state.unwritten.end()) {
            return true;
        }
        if (onWriter) {
            it->queued = false; // a save from now on asks for another job
            beforeCommit = state.beforeCommit;
        }
        messages = it->newest;
        generation = it->generation;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    QJsonArray array;
    for (const Message& message : std::as_const(messages)) {
        array.append(toJson(message));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCDebug(lcConversation) << "cannot write" << file.fileName() << file.errorString();
        return false;
    }
    // Only its owner reads a conversation.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
    if (beforeCommit) {
        beforeCommit();
    }
    const QMutexLocker commitLock(&state.commit);
    bool stale = false;
    {
        const QMutexLocker lock(&state.mutex);
        stale = state.onDisk.value(path) >= generation;
    }
    if (stale) {
        file.cancelWriting();
        file.commit(); // removes the new file
        return true;
    }
    if (!file.commit()) {
        qCDebug(lcConversation) << "cannot write" << file.fileName() << file.errorString();
        return false;
    }
    const QMutexLocker lock(&state.mutex);
    state.onDisk.insert(path, generation);
    const auto it = state.unwritten.find(path);
    if (it != state.unwritten.end() && it->generation <= generation) {
        state.unwritten.erase(it);
    }
    return true;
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
    if (accountId <= 0) {
        return {};
    }
    const QString path = _path(accountId);
    std::optional<QList<Message>> unwritten;
    {
        Shared& state = shared();
        const QMutexLocker lock(&state.mutex);
        const auto it = state.unwritten.constFind(path);
        if (it != state.unwritten.cend()) {
            unwritten = it->newest;
        }
    }
    QList<Message> messages = unwritten ? *std::move(unwritten) : readFile(path);
    for (Message& message : messages) {
        if (message.delivery == Message::sending) {
            // Its send ended with the process (or the account); a confirmed copy, if any, replaces it on
            // the next fetch.
            message.delivery = Message::failed;
        }
    }
    return messages;
}

bool ConversationStore::save(qint64 accountId, const QList<Message>& messages) const
{
    if (accountId <= 0) {
        return false;
    }
    const QString path = _path(accountId);
    {
        Shared& state = shared();
        const QMutexLocker lock(&state.mutex);
        Shared::Unwritten& entry = state.unwritten[path];
        entry.newest = messages;
        entry.generation = ++state.generations;
    }
    return writeNewest(path, false);
}

void ConversationStore::saveLater(qint64 accountId, QList<Message> messages) const
{
    if (accountId <= 0) {
        qCDebug(lcConversation) << "the conversation was not saved";
        return;
    }
    const QString path = _path(accountId);
    bool queue = false;
    {
        Shared& state = shared();
        const QMutexLocker lock(&state.mutex);
        Shared::Unwritten& entry = state.unwritten[path];
        entry.newest = std::move(messages);
        entry.generation = ++state.generations;
        queue = !std::exchange(entry.queued, true);
    }
    if (queue) {
        writer().start([path] {
            if (!writeNewest(path, true)) {
                qCDebug(lcConversation) << "the conversation was not saved";
            }
        });
    }
}

void ConversationStore::waitForWriter()
{
    writer().waitForDone();
}

void ConversationStore::waitForWrites()
{
    QStringList paths;
    {
        Shared& state = shared();
        const QMutexLocker lock(&state.mutex);
        paths = state.unwritten.keys();
    }
    for (const QString& path : std::as_const(paths)) {
        if (!writeNewest(path, false)) {
            qCDebug(lcConversation) << "the conversation was not saved";
        }
    }
}

void ConversationStore::setBeforeCommit(std::function<void()> hook)
{
    Shared& state = shared();
    const QMutexLocker lock(&state.mutex);
    state.beforeCommit = std::move(hook);
}

} // namespace pelarin
