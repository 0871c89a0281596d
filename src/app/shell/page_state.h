#pragma once

#include "app_context.h"
#include "shell/navigator.h"
#include "util/clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pelarin {

class PelarinApp;

// The state of a numbered page: its navigation, which tells the next page
// where it came from, and its statistics (one page view, clicks with the
// time since the page appeared). Lives exactly as long as its route.
class PageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(int page READ page CONSTANT)
    Q_PROPERTY(pelarin::Route* route READ route CONSTANT)

public:
    // Pages that host components publish themselves to them (`of`).
    PageState(PelarinApp& app, int page, bool publishesRoot = false, QObject* parent = nullptr);

    int page() const { return m_page; }
    bool publishesRoot() const { return m_publishesRoot; }
    PelarinApp& app() const { return *m_app; }
    const AppContext& context() const;
    Route* route() const { return m_route; }
    // On the route stack: navigation and messages are still meaningful.
    bool mounted() const;
    // Milliseconds since the page appeared.
    qint64 elapsedMs() const { return m_stopwatch ? m_stopwatch->elapsedMs() : 0; }

    // Binds the state to the route it shows in; the route drives the life cycle.
    void _attach(Route* route);

    // The pushed page's result once it closes; nothing when this page has left
    // the stack, the route is unknown, or the page closed without a result.
    QCoro::Task<QVariant> pushNamed(const QString& name, QVariantMap arguments = {},
                                    std::optional<int> source = {});
    void pushReplacementNamed(const QString& name);
    void pushNamedAndRemoveAll(const QString& name);
    // Closes this page with the result.
    void pop(const QVariant& result = {});

    // The arguments with "_source" set to the given source or to this page's number.
    QVariantMap _append(QVariantMap arguments = {}, std::optional<int> source = {}) const;

    Q_INVOKABLE void click(int id, int value = 0);
    // A page view of another page number, coming from this one (virtual pages).
    void pv(int page);
    void _pv(std::optional<int> page = {}, std::optional<int> source = {});

    // The root page published above the item, or none.
    static PageState* of(const QQuickItem* context);

    // First call reports the page view; later ones report nothing.
    virtual void didChangeDependencies();

protected:
    // The page is on the stack: the stopwatch starts.
    virtual void initState();
    // Runs after the first dependency change; pages start their work here.
    virtual void build() {}
    // The page has left the stack.
    virtual void dispose() {}

private:
    void _onInserted();
    void _onRemoved();

    PelarinApp* m_app;
    int m_page;
    bool m_publishesRoot;
    QPointer<Route> m_route;
    bool m_removed = false;
    std::optional<Stopwatch> m_stopwatch;
    bool m_pvReported = false;
};

// The state of a component inside a page: it navigates and reports through
// the page that hosts it.
class SubPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its component")
    // The item the component shows in; the hosting page is found above it.
    Q_PROPERTY(QQuickItem* context READ contextItem WRITE setContextItem NOTIFY rootChanged)
    Q_PROPERTY(pelarin::PageState* root READ root NOTIFY rootChanged)

public:
    explicit SubPageState(QObject* parent = nullptr);

    PageState* root() const { return _root; }
    // For components made in C++ with a known host.
    void setRoot(PageState* root);

    QQuickItem* contextItem() const { return m_context; }
    void setContextItem(QQuickItem* item);

    QCoro::Task<QVariant> pushNamed(const QString& name, QVariantMap arguments = {},
                                    std::optional<int> source = {});
    void pushNamedAndRemoveAll(const QString& name);
    Q_INVOKABLE void click(int id, int value = 0);

    // Looks the hosting page up again.
    void didChangeDependencies();

Q_SIGNALS:
    void rootChanged();

private:
    QPointer<PageState> _root;
    QPointer<QQuickItem> m_context;
    QList<QMetaObject::Connection> m_watch;
};

} // namespace pelarin
