#pragma once

#include "platform/os.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace pelarin {

// The system refused to add or remove the entry.
class AutostartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starting the client at login: an entry the system reads when the user
// logs in, naming the client with the option that starts it hidden in the
// tray. What the system holds is the truth; nothing is cached here.
class Autostart {
public:
    static inline const QString minimizedOption = QStringLiteral("--minimized");

    virtual ~Autostart() = default;
    // The entry is in place and not switched off by the desktop's own tools.
    virtual bool isEnabled() const = 0;
    // Writes (naming this client again) or removes the entry. Throws AutostartError.
    virtual void setEnabled(bool enabled) = 0;
};

// XDG desktops: a desktop entry in the user's autostart folder, removed when
// switched off.
class XdgAutostart final : public Autostart {
public:
    static inline const QString fileName = QStringLiteral(PELARIN_APP_ID ".desktop");

    XdgAutostart(QString directory, QString program);
    // $XDG_CONFIG_HOME/autostart (~/.config/autostart).
    static QString defaultDirectory();
    // The entry for the program: Exec quoted by the desktop entry rules.
    static QByteArray entry(const QString& program);
    // One argument as the Exec key wants it, quoted when it has to be.
    static QString execArgument(const QString& argument);

    QString entryPath() const;
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

private:
    QString m_directory;
    QString m_program;
};

// macOS: a LaunchAgent property list that runs the program at load.
class LaunchAgentAutostart final : public Autostart {
public:
    static inline const QString label = QStringLiteral(PELARIN_APP_ID);

    LaunchAgentAutostart(QString directory, QString program);
    // ~/Library/LaunchAgents.
    static QString defaultDirectory();
    static QByteArray plist(const QString& program);

    QString plistPath() const;
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

private:
    QString m_directory;
    QString m_program;
};

// The current user's Run key of Windows and the Explorer's record of the
// user switching a value off (Task Manager's "startup apps").
class RunKey {
public:
    virtual ~RunKey() = default;
    virtual std::optional<QString> value(const QString& name) const = 0;
    virtual bool setValue(const QString& name, const QString& command) = 0;
    // True when the value is gone afterwards, absent before included.
    virtual bool removeValue(const QString& name) = 0;
    // The user switched the value off outside the client.
    virtual bool disabledByUser(const QString& name) const = 0;
    // Forgets that choice, so a value written again starts.
    virtual void clearUserChoice(const QString& name) = 0;
};

// Windows: a value of the Run key, the client's path quoted.
class RunKeyAutostart final : public Autostart {
public:
    static inline const QString valueName = QStringLiteral("Pelarin");

    RunKeyAutostart(std::unique_ptr<RunKey> key, QString program);
    // The program's path in quotes, then the option.
    static QString command(const QString& program);

    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

private:
    std::unique_ptr<RunKey> m_key;
    QString m_program;
};

// The entry of this system for the running client; none for the phones.
std::unique_ptr<Autostart> systemAutostart(Os os);

// The login entry that undoes what a crashed run left (the recovery run). It
// is installed in /etc/xdg/autostart under /usr and /usr/local; any other
// prefix (~/.local, /opt/...) carries it at <prefix>/etc/xdg/autostart, where
// no desktop looks, so the installed client copies it into the user's own
// autostart folder, naming itself by its path, each time it starts.
class RecoveryEntry {
public:
    static inline const QString fileName = QStringLiteral(PELARIN_APP_ID "-recovery.desktop");

    // The program at <prefix>/bin; the folders desktops read entries from
    // ($XDG_CONFIG_DIRS), each without its "/autostart"; the user's folder.
    RecoveryEntry(QString program, QStringList configDirs, QString userDirectory);
    // $XDG_CONFIG_DIRS, /etc/xdg without it.
    static QStringList defaultConfigDirs();
    // The installed entry as the user's copy: Exec and TryExec name the program.
    static QByteArray userEntry(const QByteArray& installed, const QString& program);

    // <prefix>/etc/xdg/autostart/<fileName> of the program's installation.
    QString installedPath() const;
    QString userPath() const;
    // Writes the user's copy where the installation's entry is not read, or
    // refreshes it; leaves one the user switched off (Hidden); removes one
    // whose program is gone, since it would hide the system's entry. Throws
    // AutostartError.
    void update();

private:
    QString m_program;
    QStringList m_configDirs;
    QString m_userDirectory;
};

// RecoveryEntry::update for the running client on Linux, failures logged.
void updateRecoveryEntry();

} // namespace pelarin
