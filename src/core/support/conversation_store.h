#pragma once

#include "support/message.h"

#include <QList>
#include <QString>

namespace pelarin {

// The support conversation of each account on disk, one file per account,
// so that a new start shows it at once and asks only for newer messages.
class ConversationStore {
public:
    // <application data>/conversations.
    static QString defaultFolder();

    explicit ConversationStore(QString folder)
        : m_folder(std::move(folder))
    {
    }

    // Nothing for an unknown, unreadable or damaged file. A message that was
    // still being sent when it was saved comes back as failed. Writes asked
    // for before have ended first.
    QList<Message> load(qint64 accountId) const;
    // Replaces the file as a whole (a new file renamed over the old one).
    // False when it could not be written.
    bool save(qint64 accountId, const QList<Message>& messages) const;
    // The same on a thread of its own, one write after another in the order
    // asked: a new message never waits for the disk before it is drawn.
    void saveLater(qint64 accountId, QList<Message> messages) const;
    // Returns once every write asked for so far has ended (before the process ends).
    static void waitForWrites();

private:
    QString _path(qint64 accountId) const;

    QString m_folder;
};

} // namespace pelarin
