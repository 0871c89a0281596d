#pragma once

#include "components/form_page.h"
#include "shell/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace pelarin {

// Sign-in with a numeric account id and a password; closes with true once
// the account is signed in.
class LoginPageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(pelarin::FormPageState* form READ form CONSTANT)

public:
    static constexpr int pageNumber = 3;
    static inline const QString wrongCredentialsText = QStringLiteral("用户名或密码错误");

    explicit LoginPageState(PelarinApp& app, QObject* parent = nullptr);

    FormPageState* form() const { return m_form; }
    QString account() const { return m_account; }
    QString password() const { return m_password; }

private:
    QCoro::Task<> _submit();
    void _recover();

    FormPageState* m_form;
    QString m_account;
    QString m_password;
};

} // namespace pelarin
