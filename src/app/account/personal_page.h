#pragma once

#include "components/loader.h"
#include "shell/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace pelarin {

// The account as the panel of the personal page shows it: it follows the
// account model and acts through its page.
class AccountPanelState : public pelarin::SubPageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its page")
    Q_PROPERTY(QString username READ username NOTIFY changed)
    Q_PROPERTY(bool isVip READ isVip NOTIFY changed)
    // A member without a password is asked to set one.
    Q_PROPERTY(bool asksForPassword READ asksForPassword NOTIFY changed)
    Q_PROPERTY(QString durationInfo READ durationInfo NOTIFY changed)

public:
    static inline const QString copiedText = QStringLiteral("已复制");
    static constexpr int topUpClick = 5;

    explicit AccountPanelState(PageState& root, QObject* parent = nullptr);

    QString username() const;
    bool isVip() const;
    bool asksForPassword() const;
    QString durationInfo() const;

    // A tap on the account id.
    Q_INVOKABLE void copyUsername();
    Q_INVOKABLE void setPassword();
    Q_INVOKABLE void topUp();

Q_SIGNALS:
    void changed();
};

// "我的帐户": the account refreshed from the service each time the page
// opens, then shown by the account panel.
class PersonalPageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(pelarin::LoaderState* loader READ loader CONSTANT)
    Q_PROPERTY(pelarin::AccountPanelState* panel READ panel CONSTANT)

public:
    static constexpr int pageNumber = 11;

    explicit PersonalPageState(PelarinApp& app, QObject* parent = nullptr);

    LoaderState* loader() { return &m_loader; }
    AccountPanelState* panel() const { return m_panel; }

    void load();

protected:
    void start() override { load(); }

private:
    LoaderState m_loader;
    AccountPanelState* m_panel;
};

} // namespace pelarin
