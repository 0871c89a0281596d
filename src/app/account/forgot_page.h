#pragma once

#include "components/form_page.h"
#include "shell/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace pelarin {

// A new password for the account that paid an order; the account is then
// signed in and the sign-in page below closes with true.
class ForgotPageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(pelarin::FormPageState* form READ form CONSTANT)

public:
    static constexpr int pageNumber = 4;
    static inline const QString mismatchText = QStringLiteral("两次密码输入不一致");
    static inline const QString orderNotFoundText = QStringLiteral("订单不存在");
    static inline const QString resetFailedText = QStringLiteral("重置密码失败，请稍候再试");

    explicit ForgotPageState(PelarinApp& app, QObject* parent = nullptr);

    FormPageState* form() const { return m_form; }

private:
    static std::optional<QString> _validator(const std::optional<QString>& text);
    static std::optional<QString> _passwordValidator(const std::optional<QString>& text);
    QCoro::Task<> _submit();

    FormPageState* m_form;
    QString m_tradeNo;
    QString m_password;
    QString m_confirmation;
};

} // namespace pelarin
