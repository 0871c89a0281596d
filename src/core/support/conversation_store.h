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
    // still being sent when it was saved comes back as failed.
    QList<Message> load(qint64 accountId) const;
    // Replaces the file as a whole (a new file renamed over the old one).
    // False when it could not be written.
    bool save(qint64 accountId, const QList<Message>& messages) const;

private:
    QString _path(qint64 accountId) const;

    QString m_folder;
};

} // namespace pelarin
