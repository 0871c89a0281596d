/*
 * Runs the start-up checks as a chain of coroutines and leaves by replacing the page. start()
 * spawns runChecks(), which waits for the first frame, settles the permission and hands over to
 * _checkLogin(), where the choice between consent, error, welcome and home is made. The ways back
 * in are the return from the background, the consent button and the retry button; the first
 * repeats the whole chain, the other two only _checkLogin(). After a wait the code first asks
 * whether the page still exists and is mounted, since either can change meanwhile.
 */
#include "start/startup_page.h"

#include "account/user_model.h"
#include "app_config.h"
#include "home/home_page.h"
#include "shell/pelarin_app.h"
#include "util/preferences.h"
#include "util/task.h"

#include <QTimer>

namespace pelarin {

StartupPageState::StartupPageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
{
    connect(&app.platform(), &Platform::lifecycleChanged, this, &StartupPageState::onLifecycleChanged);
}

QString StartupPageState::consentTitle()
{
    return QStringLiteral("个人信息保护指引");
}

QString StartupPageState::consentText()
{
    const QString pieces[] = {
        QStringLiteral("1，为了给您提供服务，我们需要收集您的设备信息，网络信息。<br>"),
        QStringLiteral(
            "2，我们需要定期或不定期地对提供网络服务的平台进行检测或更新，造成网络服务存在合理的中断，"
            "我们有义务进行提前通知，另外我们无需承担任何责任。<br>"),
        QStringLiteral("3，您可以查看完整版《"),
        QStringLiteral("<a href=\"%1\" style=\"color:#FDD904; text-decoration:underline\">隐私政策</a>")
            .arg(privacyLink),
        QStringLiteral("》了解我们收集、使用、共享、存储信息的情况和对信息的保护措施。<br><br>"),
        QStringLiteral("如果您同意，请点击下方的“同意”按钮以接受我们的服务。"),
    };
    QString text;
    for (const QString& piece : pieces) {
        text += piece;
    }
    return text;
}

void StartupPageState::start()
{
    spawn(runChecks(), "start-up checks");
}

void StartupPageState::scheduleChecks()
{
    // Goes through the event loop, so the running checks end before the next ones begin. With this
    // as context object the call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (mounted()) {
            start();
        }
    });
}

QCoro::Task<> StartupPageState::runChecks()
{
    // The coroutine can outlive the page. self must be tested before mounted(), which is a call on
    // the page itself.
    const QPointer<StartupPageState> self(this);
    // Its checks may replace the page at once; it is seen first.
    co_await app().firstFrame();
    if (!self || !mounted()) {
        co_return;
    }
    const std::optional<PermissionStatus> status = co_await _requestPermissions();
    if (!self || !mounted()) {
        co_return;
    }
    // No status means that the system needs no permission, and counts like a granted one.
    if (!status || *status == PermissionStatus::granted) {
        co_await _checkLogin();
        co_return;
    }
    switch (*status) {
    case PermissionStatus::denied:
        // The system asks again until the user decides.
        scheduleChecks();
        break;
    case PermissionStatus::permanentlyDenied:
        QTimer::singleShot(0, this, [this] {
            if (mounted()) {
                _showPermissionDialog();
            }
        });
        break;
    default:
        break;
    }
}

QCoro::Task<std::optional<PermissionStatus>> StartupPageState::_requestPermissions()
{
    if (app().os() != Os::Android) {
        co_return std::nullopt;
    }
    const std::optional<PermissionStatus> status = co_await app().platform().requestStoragePermission();
    // An Android platform that gives no answer counts as denied, so the question is put again; an
    // empty result stays reserved for the other systems.
    co_return status.value_or(PermissionStatus::denied);
}

void StartupPageState::_showPermissionDialog()
{
    m_permissionDialogShowing = true;
    m_permissionDialog = app().makeDialog(
        qmlUrl(QStringLiteral("start/PermissionDialog.qml")), this,
        Route::Options{.barrierDismissible = false, .backDismissible = false}, /*take=*/false);
    app().navigator().push(m_permissionDialog);
}

// Picks up the user's return from outside the client while the permission dialog is open. The
// checks then run from the beginning, and a permission still permanently denied brings up a new
// dialog.
void StartupPageState::onLifecycleChanged(AppLifecycleState state)
{
    if (state != AppLifecycleState::resumed || !m_permissionDialogShowing || !mounted()) {
        return;
    }
    // Cleared before anything else, so another resumed event does not pop a second route or start
    // the checks twice.
    m_permissionDialogShowing = false;
    // The topmost route is the permission dialog.
    if (Route* top = app().navigator().top(); top && top != route()) {
        app().navigator().pop(top);
    }
    start();
}

QCoro::Task<> StartupPageState::_checkLogin()
{
    const QPointer<StartupPageState> self(this);
    // A copy in the coroutine's frame, so the code after a wait does not depend on a reference
    // into the page.
    const AppContext ctx = context();
    Preferences prefs = co_await Preferences::getInstance(*ctx.preferences);
    if (!self || !mounted()) {
        co_return;
    }
    // Comes before the account is touched. A first run has no stored answer, which is not true
    // either, so it asks as well.
    if (app().os() == Os::IOS && prefs.getBool(prefkeys::accepted) != true) {
        _showConsentDialog();
        co_return;
    }
    // Has to precede the test of token() below, where a token that cannot be read could pass for a
    // missing one and lead to the welcome page.
    if (ctx.preferences->tokenUnreadable()) {
        _setErrorText(tokenUnreadableText);
        co_return;
    }
    co_await ctx.user->ensure();
    if (!self || !mounted()) {
        co_return;
    }
    AppConfig& config = *ctx.config;
    // The configuration's device id is filled from the preferences when empty. If both lack it the
    // welcome page follows, even when a token is there.
    if (config.udid().isEmpty()) {
        config.setUdid(prefs.getString(prefkeys::udid).value_or(QString()));
        if (config.udid().isEmpty()) {
            _navigateToWelcome();
            co_return;
        }
    }
    if (!ctx.user->token()) {
        _navigateToWelcome();
    } else {
        _navigateToHome();
    }
}

void StartupPageState::retry()
{
    // Once per error: the spinner shows until the keychain answers.
    if (m_errorText.isEmpty()) {
        return;
    }
    // Emptying the text is also what makes a second tap return above.
    _setErrorText(QString());
    spawn(_retryTokenRead(), "keychain retry");
}

QCoro::Task<> StartupPageState::_retryTokenRead()
{
    const QPointer<StartupPageState> self(this);
    // The outcome is not looked at here: _checkLogin() asks tokenUnreadable() again and puts the
    // error back if it still holds.
    co_await context().preferences->retryTokenRead();
    if (!self || !mounted()) {
        co_return;
    }
    co_await _checkLogin();
}

void StartupPageState::_setErrorText(const QString& text)
{
    if (text != m_errorText) {
        m_errorText = text;
        Q_EMIT errorTextChanged();
    }
}

void StartupPageState::_showConsentDialog()
{
    // The QPointer empties itself once the dialog is destroyed, so a later check can show it
    // again, but two are never stacked.
    if (m_consentDialog) {
        return;
    }
    // Without an answer the start-up cannot go on, so only the buttons close it.
    m_consentDialog = app().makeDialog(qmlUrl(QStringLiteral("start/ConsentDialog.qml")), this,
                                       Route::Options{.barrierDismissible = false, .backDismissible = false},
                                       /*take=*/false);
    app().navigator().push(m_consentDialog);
}

// Local pictures are decoded on first use and kept by the scene graph, so
// there is nothing to load ahead of the next page.
void StartupPageState::_navigateToHome()
{
    // The argument tells the home page that it was reached from start-up; the welcome page opens
    // the same route without it.
    pushReplacementNamed(QStringLiteral("/home"), {{HomePageState::launchedKey, true}});
}

void StartupPageState::_navigateToWelcome()
{
    pushReplacementNamed(QStringLiteral("/welcome"));
}

void StartupPageState::leave()
{
    app().platform().leaveApp();
}

void StartupPageState::openSettings()
{
    app().platform().openAppSettings();
}

void StartupPageState::agree()
{
    spawn(accept(), "consent");
}

QCoro::Task<> StartupPageState::accept()
{
    const QPointer<StartupPageState> self(this);
    if (m_consentDialog) {
        app().navigator().pop(m_consentDialog);
    }
    Preferences prefs = co_await Preferences::getInstance(*context().preferences);
    // Only a destroyed page stops here. One that is merely unmounted still stores the answer the
    // user gave; mounted() counts afterwards, for going on.
    if (!self) {
        co_return;
    }
    const bool stored = co_await prefs.setBool(prefkeys::accepted, true);
    if (!self || !stored || !mounted()) {
        // Not stored: the spinner stays.
        co_return;
    }
    co_await _checkLogin();
}

void StartupPageState::disagree()
{
    app().platform().exitProcess(0);
}

void StartupPageState::openLink(const QString& link)
{
    // The one link that consentText() contains; any other address is ignored.
    if (link == privacyLink) {
        openNamed(privacyLink);
    }
}

} // namespace pelarin
