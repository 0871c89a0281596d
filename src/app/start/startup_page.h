#pragma once

#include "shell/page_state.h"
#include "shell/platform.h"

#include <QtQml/qqmlregistration.h>

namespace pelarin {

class Route;

// The first screen: a spinner while it settles the storage permission
// (Android), the consent to the personal-information guidelines (iOS) and
// whether an account is signed in; then it replaces itself by the home or
// the welcome page. When the keychain holds a token it does not give, an
// error with a retry button instead: the welcome page would let a new
// account replace the one stored there.
class StartupPageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(QString consentTitle READ consentTitle CONSTANT)
    Q_PROPERTY(QString consentText READ consentText CONSTANT)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    static constexpr int pageNumber = 1;
    static inline const QString privacyLink = QStringLiteral("/protocols/private");
    static inline const QString tokenUnreadableText = QStringLiteral("无法读取已保存的登录信息");

    explicit StartupPageState(PelarinApp& app, QObject* parent = nullptr);

    bool permissionDialogShowing() const { return m_permissionDialogShowing; }
    bool consentDialogShowing() const { return bool(m_consentDialog); }
    // Empty while the checks run.
    QString errorText() const { return m_errorText; }

    static QString consentTitle();
    // The six pieces of the consent text as one rich text, the privacy link
    // pointing at its route.
    static QString consentText();

    // The dialogs' buttons.
    Q_INVOKABLE void leave();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void agree();
    Q_INVOKABLE void disagree();
    Q_INVOKABLE void openLink(const QString& link);
    // The error's button: asks the keychain again.
    Q_INVOKABLE void retry();

Q_SIGNALS:
    void errorTextChanged();

protected:
    void start() override;

private:
    QCoro::Task<> runChecks();
    void scheduleChecks();
    // Android: the permission's status; nothing on every other system.
    QCoro::Task<std::optional<PermissionStatus>> _requestPermissions();
    QCoro::Task<> _checkLogin();
    void _showPermissionDialog();
    void _showConsentDialog();
    void _navigateToHome();
    void _navigateToWelcome();
    void onLifecycleChanged(AppLifecycleState state);
    QCoro::Task<> accept();
    QCoro::Task<> _retryTokenRead();
    void _setErrorText(const QString& text);

    bool m_permissionDialogShowing = false;
    QString m_errorText;
    QPointer<Route> m_permissionDialog;
    QPointer<Route> m_consentDialog;
};

} // namespace pelarin
