#pragma once

#include "components/form_page.h"
#include "shell/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace pelarin {

// Binds the account to the code of whoever invited it, once: a bound
// account sees its code in an inert form.
class InviterPageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(pelarin::FormPageState* form READ form NOTIFY formChanged)

public:
    static constexpr int pageNumber = 18;
    static inline const QString wrongCodeText = QStringLiteral("邀请码错误");
    static inline const QString notBindableText = QStringLiteral("不能绑定此邀请码");

    explicit InviterPageState(PelarinApp& app, QObject* parent = nullptr);

    FormPageState* form() const { return m_form; }

Q_SIGNALS:
    void formChanged();

private:
    // The code bound to the account; empty when none.
    QString _boundCode() const;
    void _build();
    static std::optional<QString> _validator(const std::optional<QString>& text);
    QCoro::Task<> _submit();

    FormPageState* m_form = nullptr;
    QString m_bound;
    QString m_code;
};

} // namespace pelarin
