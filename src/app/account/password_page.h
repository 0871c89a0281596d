#pragma once

#include "components/form_page.h"
#include "shell/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace pelarin {

// Sets a first password, or changes the current one once there is one. The
// mode follows the account: the form is made anew when it changes.
class PasswordPageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(pelarin::FormPageState* form READ form NOTIFY formChanged)

public:
    static constexpr int pageNumber = 12;
    static inline const QString mismatchText = QStringLiteral("两次密码输入不一致");
    static inline const QString wrongPasswordText = QStringLiteral("密码错误");
    static inline const QString failedText = QStringLiteral("修改密码失败，请稍候再试");

    explicit PasswordPageState(PelarinApp& app, QObject* parent = nullptr);

    FormPageState* form() const { return m_form; }
    // The change mode: the account has a password already.
    bool changing() const { return m_changing; }

Q_SIGNALS:
    void formChanged();

private:
    void _build();
    static std::optional<QString> _validator(const std::optional<QString>& text);
    QCoro::Task<> _submit();

    FormPageState* m_form = nullptr;
    bool m_changing = false;
    QString m_oldPassword;
    QString m_password;
    QString m_confirmation;
};

} // namespace pelarin
