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

    bool global() const { return m_global; }

    // Either switch, whatever it was moved to: the other mode, stored.
    Q_INVOKABLE void toggle();

Q_SIGNALS:
    void globalChanged();

private:
    QCoro::Task<> _switch();

    PelarinApp* m_app;
    bool m_global = false;
};

} // namespace pelarin
