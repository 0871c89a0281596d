#pragma once

#include "app_context.h"
#include "shell/navigator.h"
#include "util/clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pelarin {

class PelarinApp;

// Derived classes name their base with its namespace (`public
// pelarin::PageState`): the QML type registrar needs the qualified name to
// give QML tooling the inherited members.
//
// The state of a numbered page: its navigation, which tells the next page
// where it came from, and its statistics (one page view, clicks with the
// time since the page appeared). Lives exactly as long as its route.
//
// Life cycle, driven by the route: attached() when the page is placed on the
// stack, then its page view, then start(); detached() once it has left.
class PageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(int page READ page CONSTANT)
    Q_PROPERTY(pelarin::Route* route READ route CONSTANT)

public:
    // The number of a page that reports neither page views nor clicks.
    static constexpr int unnumbered = 0;

    PageState(PelarinApp& app, int page, QObject* parent = nullptr);

    int page() const { return m_page; }
    PelarinApp& app() const { return *m_app; }
    const AppContext& context() const;
    Route* route() const { return m_route; }
    // On the route stack: navigation and messages are still meaningful.
    bool mounted() const;
    // Milliseconds since the page appeared.
    qint64 elapsedMs() const { return m_stopwatch ? m_stopwatch->elapsedMs() : 0; }

    // Binds the state to the route it shows in; the route drives the life cycle.
    void bindRoute(Route* route);

    // The pushed page's result once it closes; nothing when this page has left
    // the stack, the route is unknown, or the page closed without a result.
    QCoro::Task<QVariant> pushNamed(const QString& name, QVariantMap arguments = {},
                                    std::optional<int> source = {});
    // Pushes without waiting for the result (failures are logged).
    void openNamed(const QString& name, QVariantMap arguments = {}, std::optional<int> source = {});
    // This page closes with `result`, the new one takes its place.
    void pushReplacementNamed(const QString& name, QVariantMap arguments = {}, const QVariant& result = {});
    void pushNamedAndRemoveAll(const QString& name);
    // Closes this page with the result.
    void pop(const QVariant& result = {});

    Q_INVOKABLE void click(int id, int value = 0);
    // A page view of another page number, coming from this one (virtual pages).
    void pv(int page);

protected:
    // The page is on the stack: the stopwatch starts.
    virtual void attached();
    // After the page view; pages start their work here.
    virtual void start() {}
    // The page has left the stack.
    virtual void detached() {}

private:
    void onInserted();
    void onRemoved();
    // The arguments with "_source" set to the given source or to this page's number.
    QVariantMap withSource(QVariantMap arguments, std::optional<int> source) const;
    void reportView(std::optional<int> page = {}, std::optional<int> source = {});

    PelarinApp* m_app;
    int m_page;
    QPointer<Route> m_route;
    bool m_removed = false;
    std::optional<Stopwatch> m_stopwatch;
};

// The state of a component inside a page: it navigates and reports through
// the page that made it and passed itself down.
class SubPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its page")
    Q_PROPERTY(pelarin::PageState* root READ root CONSTANT)

public:
    explicit SubPageState(PageState& root, QObject* parent = nullptr);

    PageState* root() const { return m_root; }
    PelarinApp& app() const { return *m_app; }
    // The hosting page is still on the stack.
    bool shown() const { return m_root && m_root->mounted(); }

    QCoro::Task<QVariant> pushNamed(const QString& name, QVariantMap arguments = {},
                                    std::optional<int> source = {});
    void openNamed(const QString& name, QVariantMap arguments = {}, std::optional<int> source = {});
    void pushNamedAndRemoveAll(const QString& name);
    Q_INVOKABLE void click(int id, int value = 0);

private:
    PelarinApp* m_app;
    QPointer<PageState> m_root;
};

} // namespace pelarin
