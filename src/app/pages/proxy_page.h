#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace pelarin {

class PelarinApp;

// The two opposite switches of the routing mode. No page number: it
// reports no statistics.
class ProxyPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(bool global READ global NOTIFY globalChanged)

public:
    explicit ProxyPageState(PelarinApp& app, QObject* parent = nullptr);

    bool global() const { return _global; }

    // Either switch, whatever it was moved to: the other mode, stored.
    Q_INVOKABLE void toggle();
    QCoro::Task<> _switch();

Q_SIGNALS:
    void globalChanged();

private:
    PelarinApp* m_app;
    bool _global = false;
};

} // namespace pelarin
