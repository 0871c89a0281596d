#pragma once

#include "support/message.h"

#include <QList>
#include <QString>

#include <functional>

namespace pelarin {

// The support conversation of each account on disk, one file per account,
// so that a new start shows it at once and asks only for newer messages.
// The interface thread never waits for the writer: what is still to be
// written is kept in memory, read back from there, and written by the
// caller itself at the end.
class ConversationStore {
public:
    // <application data>/conversations.
    static QString defaultFolder();

    explicit ConversationStore(QString folder)
        : m_folder(std::move(folder))
    {
    }

    // Nothing for an unknown, unreadable or damaged file. A message that was
    // still being sent when it was saved comes back as failed. A conversation
    // saved but not yet written comes from memory.
    QList<Message> load(qint64 accountId) const;
    // Writes it now, on the calling thread: a new file renamed over the old
    // one. False when it could not be written.
    bool save(qint64 accountId, const QList<Message>& messages) const;
    // The same on the writer's thread. Saves that come while one is written
    // are coalesced: only the newest is written after it.
    void saveLater(qint64 accountId, QList<Message> messages) const;
    // Before the process ends: writes, on the calling thread, every
    // conversation that is not on disk yet. Never waits for the writer's
    // thread; what that has under way and is older is not written over ours.
    static void waitForWrites();

    // Tests: until the writer's thread has nothing under way, so that the
    // folder can go.
    static void waitForWriter();

    // Tests: runs on the writer's thread before each of its writes is made final.
    static void setBeforeCommit(std::function<void()> hook);

private:
    QString _path(qint64 accountId) const;

    QString m_folder;
};

} // namespace pelarin
