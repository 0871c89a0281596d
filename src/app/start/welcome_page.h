#pragma once

#include "shell/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace pelarin {

// The landing page without an account: a free account for this device in
// one tap, or the way to the sign-in page.
class WelcomePageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(QString appName READ appName CONSTANT)

public:
    static constexpr int pageNumber = 2;
    static inline const QString registeringText = QStringLiteral("正在注册...");

    explicit WelcomePageState(PelarinApp& app, QObject* parent = nullptr);

    QString appName() const;

    // The yellow button and the sign-in link.
    Q_INVOKABLE void register_();
    Q_INVOKABLE void signIn();

private:
    QCoro::Task<> _register();
    QCoro::Task<> _signIn();
    // The steps run under the loading dialog: false when no device id is available.
    QCoro::Task<bool> _registerSteps();
};

} // namespace pelarin
