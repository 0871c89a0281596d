#include "upgrade/version.h"

#include "app_config.h"
#include "proxy/platform_channel.h"
#include "rpc/errors.h"
#include "shell/pelarin_app.h"
#include "upgrade/downloader.h"
#include "upgrade/installer_check.h"
#include "util/task.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcVersion, "pelarin.version")

namespace pelarin {

namespace {
// Shows a dialog without waiting for its result.
QCoro::Task<> showDialog(QCoro::Task<QVariant> shown)
{
    // The task is a by-value parameter, so it lives in this coroutine's frame until the dialog has
    // ended.
    co_await std::move(shown);
}
} // namespace

ReleaseDialogState::ReleaseDialogState(Version& version, Release release, QObject* parent)
    : DialogState(parent)
    , m_version(&version)
    , m_release(std::move(release))
{
}

void ReleaseDialogState::cancel()
{
    // The dialog of a mandatory release is not closed here, and nothing happens if the Version has
    // already gone.
    if (!force()) {
        close();
    } else if (m_version) {
        m_version->_quit();
    }
}

void ReleaseDialogState::upgrade()
{
    if (m_version) {
        m_version->_upgrade(m_release);
    }
}

ProgressDialogState::ProgressDialogState(std::shared_ptr<DownloadCancel> cancel, QObject* parent)
    : DialogState(parent)
    , m_cancel(std::move(cancel))
{
}

QString ProgressDialogState::title() const
{
    switch (m_phase) {
    case Phase::Done:
        return QStringLiteral("下载完成");
    case Phase::Failed:
        return QStringLiteral("下载失败");
    // Cancelled keeps the downloading title, since press() closes the dialog straight after
    // setting it.
    case Phase::Downloading:
    case Phase::Cancelled:
        break;
    }
    return QStringLiteral("正在下载");
}

double ProgressDialogState::fraction() const
{
    // Done outranks the counts: if no size was ever reported, m_total is still 0 and the division
    // below would be skipped, leaving the bar empty at the end.
    if (m_phase == Phase::Done) {
        return 1.0;
    }
    return m_total > 0 ? double(m_received) / double(m_total) : 0.0;
}

// For example, 2 of 3 bytes gives 200 / 3 = 66, and a total of 0 gives 0 until the phase is Done.
QString ProgressDialogState::percentText() const
{
    // In integers: 29 of 100 must not become 28.999... percent.
    const qint64 percent = m_phase == Phase::Done ? 100 : m_total > 0 ? m_received * 100 / m_total : 0;
    return QString::number(percent) + QLatin1Char('%');
}

void ProgressDialogState::report(qint64 received, qint64 total)
{
    // Progress that arrives after the end or a cancel is dropped, so the counts stay as they were.
    if (m_phase != Phase::Downloading) {
        return;
    }
    m_received = received;
    m_total = total;
    Q_EMIT changed();
}

void ProgressDialogState::finish()
{
    m_phase = Phase::Done;
    Q_EMIT changed();
}

void ProgressDialogState::fail()
{
    m_phase = Phase::Failed;
    Q_EMIT changed();
}

void ProgressDialogState::press()
{
    if (m_phase == Phase::Downloading) {
        // The phase changes before cancel() is called, so a report made during or after that call
        // is already ignored.
        m_phase = Phase::Cancelled;
        Q_EMIT changed();
        if (m_cancel) {
            m_cancel->cancel();
        }
    }
    close();
}

Version::Version(PelarinApp& app, QObject* parent)
    : QObject(parent)
    , m_app(&app)
{
}

Version::~Version()
{
    // The download coroutine holds its own share of this object, so the request still reaches it
    // once the Version is gone.
    if (m_running) {
        m_running->cancel();
    }
}

void Version::checkVersion(bool manual)
{
    spawn(_check(manual), "version check");
}

void Version::dispose()
{
    // Only a flag: a running download goes on, and _check and _install read it before they show a
    // dialog or message.
    m_disposed = true;
}

QString Version::defaultInstallerFolder()
{
    // Not the shared temporary folder, where anyone may put a file or a link
    // under the name the client is about to use.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
        .filePath(QStringLiteral("installer"));
}

QString Version::targetFile(Os os, const QUrl& uri, const QString& folder)
{
    QString extension;
    switch (os) {
    case Os::Android:
        extension = QStringLiteral(".apk");
        break;
    case Os::Windows:
        extension = QStringLiteral(".exe");
        break;
    default: {
        const QString segment = uri.path().section(QLatin1Char('/'), -1);
        const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0) {
            extension = segment.mid(dot);
        }
        // The file must lie directly in the folder.
        extension.remove(QLatin1Char('\\'));
        break;
    }
    }
    return QDir(folder).filePath(QStringLiteral("app") + extension);
}

void Version::_forgetDownload()
{
    if (m_downloaded && QFile::exists(*m_downloaded)) {
        QFile::remove(*m_downloaded);
    }
    m_downloaded.reset();
    m_downloadedFrom.clear();
}

QCoro::Task<> Version::_check(bool manual)
{
    // A second check during the first is dropped, even a manual one.
    if (m_checking || !m_app) {
        co_return;
    }
    // A kept installer belongs to the release of an earlier check. Left in place, _upgrade would
    // open it for whatever release this check offers.
    _forgetDownload();
    m_checking = true;
    const QPointer<Version> self(this);
    // Clears the flag on every way out, exceptions included; otherwise no later check could start.
    // The Version may be gone by then, hence the guarded pointer.
    const auto done = qScopeGuard([self] {
        if (self) {
            self->m_checking = false;
        }
    });
    const AppContext ctx = m_app->context();
    std::optional<Release> release;
    std::exception_ptr failure;
    try {
        release = co_await SystemProxy::of(ctx).checkVersion(ctx.config->buildNumber());
    } catch (const JrpcError&) {
        // Held rather than reported in the handler, so that the test for a closed screen comes
        // first for failures too.
        failure = std::current_exception();
    } catch (const TransportError&) {
        failure = std::current_exception();
    }
    // self is tested first because the other two are members and cannot be read once the Version
    // is gone.
    if (!self || !m_app || m_disposed) {
        co_return;
    }
    if (failure) {
        if (manual) {
            if (classifyError(failure) == ErrorKind::Transport) {
                m_app->messenger().showNetworkError();
            } else {
                m_app->messenger().showServiceError();
            }
        }
        co_return;
    }
    if (!release) {
        if (manual) {
            m_app->messenger().showSnackbar(latestText);
        }
        co_return;
    }
    // A mandatory release cannot be dismissed through the barrier or by going back, which leaves
    // the dialog's own buttons.
    const bool mandatory = release->force;
    spawn(showDialog(DialogState::show(
              *m_app, QStringLiteral("upgrade/ReleaseDialog.qml"), new ReleaseDialogState(*this, *release),
              nullptr, Route::Options{.barrierDismissible = !mandatory, .backDismissible = !mandatory})),
          "release dialog");
}

void Version::_quit()
{
    if (m_app && m_app->platformChannel()) {
        spawn(m_app->platformChannel()->terminate(), "terminate");
    }
}

void Version::_upgrade(const Release& release)
{
    if (!m_app) {
        return;
    }
    if (!release.downloads()) {
        m_app->openUrl(QUrl(release.uri));
        return;
    }
    if (m_downloaded && QFile::exists(*m_downloaded)) {
        spawn(_install(*m_downloaded, m_downloadedFrom, m_downloadedIdentity), "installer");
        return;
    }
    if (m_running) {
        return; // its progress dialog is on screen
    }
    spawn(_download(QUrl(release.uri)), "installer download");
}

QCoro::Task<> Version::_download(QUrl uri)
{
    const QPointer<Version> self(this);
    PelarinApp& app = *m_app;
    const QString folder = installerFolder;
    const QString target = targetFile(app.os(), uri, folder);
    auto cancel = std::make_shared<DownloadCancel>();
    m_running = cancel;
    auto* state = new ProgressDialogState(cancel);
    const QPointer<ProgressDialogState> dialog(state);
    spawn(
        showDialog(DialogState::show(app, QStringLiteral("upgrade/ProgressDialog.qml"), state, nullptr,
                                     Route::Options{.barrierDismissible = false, .backDismissible = false})),
        "progress dialog");

    // Named: GCC 12 mishandles a lambda made inside a co_await expression.
    const Downloader::Progress report = [dialog](qint64 received, qint64 total) {
        if (dialog) {
            dialog->report(received, total);
        }
    };
    bool failed = !preparePrivateFolder(folder);
    if (!failed) {
        try {
            co_await app.downloader().download(uri, target, report, cancel);
        } catch (const std::exception& e) {
            qCDebug(lcVersion) << "installer download failed:" << e.what();
            failed = true;
        }
    }
    // Read-only from here on: what is checked is what is opened.
    const std::optional<InstallerIdentity> identity =
        failed || cancel->cancelled() ? std::nullopt : sealInstaller(target);
    if (!failed && !cancel->cancelled() && !identity) {
        qCWarning(lcVersion) << "the downloaded installer is not a file of this user";
        QFile::remove(target);
        failed = true;
    }
    if (self) {
        m_running.reset();
    }
    if (cancel->cancelled()) {
        co_return; // the dialog closed itself
    }
    if (!self) {
        if (dialog) {
            dialog->close();
        }
        co_return;
    }
    if (failed) {
        if (dialog) {
            dialog->fail();
        }
        co_return;
    }
    if (dialog) {
        dialog->finish();
    }
    m_downloaded = target;
    m_downloadedIdentity = *identity;
    m_downloadedFrom = uri;
    co_await _install(target, uri, *identity);
    if (dialog) {
        dialog->close();
    }
}

void Version::_refuse(const QString& file)
{
    // Never left where the next "立即升级" would open it.
    QFile::remove(file);
    if (m_downloaded == file) {
        m_downloaded.reset();
        m_downloadedFrom.clear();
    }
}

QCoro::Task<> Version::_install(QString file, QUrl source, InstallerIdentity identity)
{
    const QPointer<Version> self(this);
    const QPointer<PelarinApp> app(m_app);
    if (!app) {
        co_return;
    }
    // Checked by its name, so the name must still be the file downloaded, and
    // still be it after the check.
    bool verified = sealedInstaller(file) == identity;
    if (verified) {
        verified = co_await app->installerCheck().verify(file, source);
        verified = verified && sealedInstaller(file) == identity;
    }
    if (!verified) {
        if (self) {
            _refuse(file);
        } else {
            QFile::remove(file);
        }
        if (app && !(self && m_disposed)) {
            app->messenger().showSnackbar(unverifiedText);
        }
        co_return;
    }
    if (app) {
        app->platform().launchFile(file);
    }
}

} // namespace pelarin
