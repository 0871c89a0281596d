#pragma once

#include "shell/page_state.h"
#include "shell/platform.h"

#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <vector>

namespace pelarin {

// Paying an order: a QR code to scan, or the provider's page in the browser;
// the order is checked every 30 s until the service reports it paid.
class PayPageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(QString name READ name NOTIFY argumentsRead)
    Q_PROPERTY(QString amount READ amount NOTIFY argumentsRead)
    Q_PROPERTY(bool h5 READ h5 NOTIFY argumentsRead)
    // The QR code's heading by the payment channel.
    Q_PROPERTY(QString heading READ heading NOTIFY argumentsRead)
    Q_PROPERTY(QString data READ data NOTIFY argumentsRead)
    Q_PROPERTY(QString appButtonText READ appButtonText NOTIFY argumentsRead)

public:
    static constexpr int pageNumber = 8;
    static constexpr std::chrono::seconds checkPeriod{30};

    explicit PayPageState(PelarinApp& app, QObject* parent = nullptr);
    ~PayPageState() override;

    QString name() const { return m_name; }
    QString amount() const;
    bool h5() const { return m_payType == QLatin1String("h5"); }
    QString heading() const;
    QString data() const { return m_data; }
    QString appButtonText() const;
    bool timerRunning() const { return m_timer.isActive(); }
    // Tests run the timer faster (a running timer starts over with it).
    void setCheckPeriod(std::chrono::milliseconds period) { m_timer.setInterval(period); }
    // Paid, but the account could not be read: the waits before each new
    // try, which go on after the page has gone. Once they are used up the
    // membership shows with the next account update.
    std::vector<std::chrono::milliseconds> accountRetryPeriods{
        std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(15), std::chrono::seconds(30),
        std::chrono::seconds(60)};

    Q_INVOKABLE void payWithApp();
    Q_INVOKABLE void payWithBrowser();
    // "已完成付款": asks the service now and says how it stands.
    Q_INVOKABLE void checkNow();

    // The order's state; true once paid.
    QCoro::Task<bool> check(bool force);

Q_SIGNALS:
    void argumentsRead();

protected:
    void attached() override;
    void start() override;
    void detached() override;

private:
    void _readArguments();
    void _launch(bool browser);
    void _startTimer();
    void _onLifecycle(AppLifecycleState state);
    QCoro::Task<> _showStatusDialog(bool paid);
    void _guardLeaving();
    QCoro::Task<> _askToLeave();

    QString m_name;
    qint64 m_price = 0;
    QString m_payChannel;
    QString m_payType;
    QString m_outTradeNo;
    QString m_data;
    QTimer m_timer;
    QPointer<Route> m_statusDialog;
    int m_leaveGuard = 0;
};

} // namespace pelarin
