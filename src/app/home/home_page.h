#pragma once

#include "components/dialog_state.h"
#include "components/future_loader.h"
#include "info/share_button.h"
#include "shell/page_state.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pelarin {

class ConnectState;
class HomePageState;
class InnerDrawerState;
class ShareButtonState;
class Version;

// The drawer's list of account, help and support entries. Entries without
// an action (an address the configuration has not given yet) are left out.
class MenuState : public pelarin::SubPageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home page")
    // Each entry: key (stable, what `activate` takes), title, icon, badge
    // (text, empty for none).
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    // The entries pushed to the bottom (the version), the same way.
    Q_PROPERTY(QVariantList footer READ footer NOTIFY entriesChanged)

public:
    static inline const QString telegramProxyUrl = QStringLiteral("tg://socks?server=127.0.0.1&port=12308");

    MenuState(PageState& root, std::function<void()> close, QObject* parent = nullptr);
    ~MenuState() override;

    QVariantList entries() const;
    QVariantList footer() const;
    Version* version() const { return m_version; }
    // A tap on the entry with the key: starts its action, then closes the drawer.
    Q_INVOKABLE void activate(const QString& key);

    // Loads the service configuration again; the previous load goes silent.
    void loadConfig();

Q_SIGNALS:
    void entriesChanged();

private:
    struct Entry {
        QString key;
        QString title;
        QString icon;
        QString route;
        QString url;
        std::function<void(MenuState&)> action;
        QString badge;
        bool bottom = false;
    };
    QList<Entry> _entries() const;
    QVariantList _shown(bool bottom) const;
    QCoro::Task<bool> _loadConfig();
    QCoro::Task<> _login();

    std::function<void()> m_close;
    std::optional<FutureLoader<bool>> m_configLoader;
    Version* m_version;
};

// Behind the close question: "退出" ends the client through its page.
class CloseDialogState : public pelarin::DialogState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home page")

public:
    explicit CloseDialogState(HomePageState& page, QObject* parent = nullptr);
    Q_INVOKABLE void quit();

private:
    QPointer<HomePageState> m_page;
};

// The main screen after sign-in: the connect panel under an app bar, the
// menu in a side drawer, and the question before a close ends a connection.
class HomePageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(pelarin::InnerDrawerState* drawer READ drawer CONSTANT)
    Q_PROPERTY(pelarin::MenuState* menu READ menu CONSTANT)
    Q_PROPERTY(pelarin::ConnectState* panel READ panel CONSTANT)
    Q_PROPERTY(pelarin::ShareButtonState* shareButton READ shareButton CONSTANT)

public:
    static constexpr int pageNumber = 5;
    // An argument set when the client opened signed in: the start-up steps
    // that belong to a launch (connect on start) run only then.
    static inline const QString launchedKey = QStringLiteral("launched");

    explicit HomePageState(PelarinApp& app, QObject* parent = nullptr);

    InnerDrawerState* drawer() const { return m_drawer; }
    MenuState* menu() const { return m_menu; }
    ConnectState* panel() const { return m_panel; }
    ShareButtonState* shareButton() const { return m_shareButton; }
    // The silent version check of the page's start.
    Version* version() const { return m_version; }
    bool closeDialogShowing() const { return m_closeDialogShowing; }

    // The menu button.
    Q_INVOKABLE void toggle();
    // "退出" in the close dialog: disconnect, then end the application.
    void quit();

    // The host reports that the user closes the window.
    void onClose();

protected:
    void attached() override;
    void start() override;
    void detached() override;

private:
    QCoro::Task<> _confirmClose();
    QCoro::Task<> _quit();

    InnerDrawerState* m_drawer;
    MenuState* m_menu;
    ConnectState* m_panel;
    ShareButtonState* m_shareButton;
    Version* m_version;
    bool m_closeDialogShowing = false;
    QPointer<Route> m_closeDialog;
};

// The connect panel alone, in the standard page frame.
class DemoPageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(pelarin::ConnectState* panel READ panel CONSTANT)

public:
    static constexpr int pageNumber = 16;
    explicit DemoPageState(PelarinApp& app, QObject* parent = nullptr);
    ConnectState* panel() const { return m_panel; }

protected:
    void start() override;

private:
    ConnectState* m_panel;
};

} // namespace pelarin
