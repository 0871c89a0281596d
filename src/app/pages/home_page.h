#pragma once

#include "components/future_loader.h"
#include "shell/page_state.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pelarin {

class ConnectState;
class InnerDrawerState;

// The drawer's list of account, help and support entries. Entries without
// an action (an address the configuration has not given yet) are left out.
class MenuState : public SubPageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home page")
    // Each entry: title, icon, badge (text, empty for none).
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)

public:
    static inline const QString telegramProxyUrl = QStringLiteral("tg://socks?server=127.0.0.1&port=12308");

    MenuState(PelarinApp& app, PageState& root, std::function<void()> close, QObject* parent = nullptr);
    ~MenuState() override;

    QVariantList entries() const;
    // A tap: starts the entry's action, then closes the drawer.
    Q_INVOKABLE void activate(int index);

    // Loads the service configuration again; the previous load goes silent.
    void loadConfig();
    QCoro::Task<bool> _loadConfig();
    QCoro::Task<> _login();

Q_SIGNALS:
    void entriesChanged();

private:
    struct Entry {
        QString title;
        QString icon;
        QString route;
        QString url;
        std::function<void(MenuState&)> action;
        QString badge;
    };
    QList<Entry> _entries() const;

    PelarinApp* m_app;
    std::function<void()> m_close;
    std::optional<FutureLoader<bool>> m_configLoader;
};

// The main screen after sign-in: the connect panel under an app bar, the
// menu in a side drawer, and the question before a close ends a connection.
class HomePageState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(pelarin::InnerDrawerState* drawer READ drawer CONSTANT)
    Q_PROPERTY(pelarin::MenuState* menu READ menu CONSTANT)
    Q_PROPERTY(pelarin::ConnectState* panel READ panel CONSTANT)

public:
    static constexpr int pageNumber = 5;

    explicit HomePageState(PelarinApp& app, QObject* parent = nullptr);

    InnerDrawerState* drawer() const { return m_drawer; }
    MenuState* menu() const { return m_menu; }
    ConnectState* panel() const { return m_panel; }
    bool closeDialogShowing() const { return m_closeDialogShowing; }

    // The menu button.
    Q_INVOKABLE void toggle();
    // "退出" in the close dialog: disconnect, then end the application.
    Q_INVOKABLE void quit();

    // The host reports that the user closes the window.
    void onClose();
    QCoro::Task<> _confirmClose();
    QCoro::Task<> _quit();

protected:
    void initState() override;
    void build() override;
    void dispose() override;

private:
    InnerDrawerState* m_drawer;
    MenuState* m_menu;
    ConnectState* m_panel;
    bool m_closeDialogShowing = false;
    QPointer<Route> m_closeDialog;
};

// The connect panel alone, in the standard page frame.
class DemoPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(pelarin::ConnectState* panel READ panel CONSTANT)

public:
    static constexpr int pageNumber = 16;
    explicit DemoPageState(PelarinApp& app, QObject* parent = nullptr);
    ConnectState* panel() const { return m_panel; }

protected:
    void build() override;

private:
    ConnectState* m_panel;
};

} // namespace pelarin
