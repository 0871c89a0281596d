#pragma once

#include "components/dialog_state.h"
#include "platform/os.h"
#include "rpc/system.h"
#include "upgrade/installer_check.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pelarin {

class DownloadCancel;
class PelarinApp;
class Version;

// The offer of a newer release: upgrade, or cancel (quit when mandatory).
class ReleaseDialogState : public pelarin::DialogState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the version check")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(bool force READ force CONSTANT)
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)
    Q_PROPERTY(QString upgradeText READ upgradeText CONSTANT)

public:
    ReleaseDialogState(Version& version, Release release, QObject* parent = nullptr);

    const Release& release() const { return m_release; }
    QString title() const { return QStringLiteral("新版本 v") + m_release.name; }
    QString description() const { return m_release.description; }
    bool force() const { return m_release.force; }
    QString cancelText() const { return force() ? QStringLiteral("退出") : QStringLiteral("取消"); }
    QString upgradeText() const
    {
        return m_release.downloads() ? QStringLiteral("立即升级") : QStringLiteral("立即前往");
    }

    // Closes the dialog, or quits the application for a mandatory release.
    Q_INVOKABLE void cancel();
    // Downloads and starts the installer, or opens the release's page; the
    // dialog stays open.
    Q_INVOKABLE void upgrade();

private:
    QPointer<Version> m_version;
    Release m_release;
};

// The installer's download: its progress, then the outcome.
class ProgressDialogState : public pelarin::DialogState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the version check")
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)

public:
    enum class Phase { Downloading, Done, Failed, Cancelled };
    Q_ENUM(Phase)

    explicit ProgressDialogState(std::shared_ptr<DownloadCancel> cancel, QObject* parent = nullptr);

    Phase phase() const { return m_phase; }
    QString title() const;
    double fraction() const;
    // Whole percent, truncated; 100 once complete.
    QString percentText() const;
    QString buttonText() const
    {
        return m_phase == Phase::Downloading ? QStringLiteral("取消") : QStringLiteral("关闭");
    }

    void report(qint64 received, qint64 total);
    void finish();
    void fail();

    // "取消" stops the download, "关闭" follows its end; both close the dialog.
    Q_INVOKABLE void press();

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<DownloadCancel> m_cancel;
    Phase m_phase = Phase::Downloading;
    qint64 m_received = 0;
    qint64 m_total = 0;
};

// The version check of one screen: asks the service for a newer release,
// offers it, downloads the installer, checks its signature and opens it.
// One check runs at a time; the installer downloaded last is reused until
// the next check deletes it. The installer lies read-only in a folder only
// the user can enter, and is opened only while it is the very file that was
// downloaded and checked.
class Version : public QObject {
    Q_OBJECT

public:
    static inline const QString latestText = QStringLiteral("当前已经是最新版本");
    static inline const QString unverifiedText = QStringLiteral("安装包校验失败");

    explicit Version(PelarinApp& app, QObject* parent = nullptr);
    ~Version() override;

    // A manual check also tells when there is nothing newer or the check failed.
    void checkVersion(bool manual = false);
    // The owning screen has gone: no more dialogs or messages.
    void dispose();

    bool checking() const { return m_checking; }
    bool disposed() const { return m_disposed; }
    std::optional<QString> downloadedFile() const { return m_downloaded; }

    // The folder installers are downloaded to: "installer" in the user's cache folder.
    static QString defaultInstallerFolder();
    QString installerFolder = defaultInstallerFolder();

    // Where the installer of this address goes: the folder, "app", and the
    // system's extension (for the desktops without a fixed one, the address's own).
    static QString targetFile(Os os, const QUrl& uri, const QString& folder);

private:
    friend class ReleaseDialogState;
    QCoro::Task<> _check(bool manual);
    void _quit();
    void _upgrade(const Release& release);
    QCoro::Task<> _download(QUrl uri);
    QCoro::Task<> _install(QString file, QUrl source, InstallerIdentity identity);
    void _refuse(const QString& file);
    void _forgetDownload();

    QPointer<PelarinApp> m_app;
    bool m_checking = false;
    bool m_disposed = false;
    std::optional<QString> m_downloaded;
    InstallerIdentity m_downloadedIdentity;
    QUrl m_downloadedFrom;
    std::shared_ptr<DownloadCancel> m_running;
};

} // namespace pelarin
