#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <chrono>

namespace pelarin {

// One client per user and configuration: two would fight over the system
// proxy. The first claims a lock and listens; a later one asks it to come to
// the front and steps back.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `key` names the instance; clients with another key do not meet.
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The key for this user and preference file.
    static QString defaultKey(const QString& preferencesPath);

    // True when this process is the one; otherwise the running one has been
    // asked to show its window. A holder that does not listen (a recovery
    // run) is waited for up to `quietHolderWait`.
    bool claim();

    // Takes the lock without listening and without waking a running client:
    // for a short run that must keep out of a client's way.
    bool claimQuietly();

    std::chrono::milliseconds quietHolderWait{3000};

Q_SIGNALS:
    void activationRequested();

private:
    void listen();

    QString m_name;
    QLockFile m_lock;
    QLocalServer m_server;
};

} // namespace pelarin
