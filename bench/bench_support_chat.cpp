// The support chat. (1) Push latency: support's reply posted on the console
// to its tile drawn, against a floor measured in the same run: the same
// publication received by a bare subscriber on the same MQTT client library
// plus the same fetch made directly, started inside the delivery as the
// page's is. The floor has an account and a client of its own, and its
// replies take turns with the page's. The console's requests go on
// connections of their own, as a support agent's browser would. (2) Opening
// the chat with 2,000 messages in memory against 20: time to the page's
// first frame, and the growth of the process's memory. Development service,
// real broker, software rendering offscreen. A bare window's frame is
// measured too: a drawn tile always costs the floor plus at least one frame.
#include "app_fixture.h"
#include "bench_support.h"
#include "components/loader.h"
#include "live_service.h"
#include "mqtt_client.h"
#include "mqtt_publisher.h"
#include "rpc/message.h"
#include "rpc/user.h"
#include "shell/chinese.h"
#include "support/support_page.h"
#include "util/task.h"

#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <utility>
#include <vector>

Q_IMPORT_QML_PLUGIN(PelarinPlugin)

using namespace pelarin;
using namespace pelarin::test;
using namespace pelarin::bench;

namespace {
// Runs the event loop until the predicate holds (checked after every event batch).
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    if (!done()) {
        loop.exec();
    }
    return done();
}

// What a timed step waits for. The loop sleeps until the awaited event
// arrives, as an application's does: polling it would put a busy loop's
// turns between every step of the path being timed.
class Arrival {
public:
    Arrival()
    {
        m_timeout.setSingleShot(true);
        QObject::connect(&m_timeout, &QTimer::timeout, &m_loop, &QEventLoop::quit);
    }
    void arrived()
    {
        m_arrived = true;
        m_loop.quit();
    }
    // True when it arrived in time; then ready for the next one.
    bool wait(int timeoutMs = 10000)
    {
        if (!m_arrived) {
            m_timeout.start(timeoutMs);
            m_loop.exec();
            m_timeout.stop();
        }
        return std::exchange(m_arrived, false);
    }

private:
    QEventLoop m_loop;
    QTimer m_timeout;
    bool m_arrived = false;
};

QList<Message> conversationOf(int count, const QDateTime& now)
{
    QList<Message> messages;
    for (int i = 0; i < count; ++i) {
        Message m;
        m.id = 1'000'000 + i;
        m.uid = QStringLiteral("b%1").arg(i, 7, 10, QLatin1Char('0'));
        m.direction = i % 2;
        m.content = QStringLiteral("第 %1 条消息：请问节点连接失败怎么办？").arg(i);
        m.createdAt = now.addSecs(i - count);
        messages << m;
    }
    return messages;
}
} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    // Offscreen, a frame asked for comes 5 ms later, the platform's stand-in
    // for a display's refresh that belongs to no application: without it the
    // figures are this client's own work.
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME")) {
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    }
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    installChinese(application);
    const int replies = countFromEnvironment("PELARIN_BENCH_CYCLES", 50);

    LiveService live;
    QTemporaryDir conversations;
    // Two accounts: the page's, and the floor's with a client of its own, so
    // that the floor's replies and the page's can take turns in one run and
    // meet the same state of the machine.
    const auto signUp = [&](TestContext& client, const QString& device) {
        client.config.setUdid(await(User::bare(client.context()).udid(device)));
        const QString username = QString::number(live.registerAccount(client));
        await(client.user.updateUserInfo({{"username", username}}));
        return username;
    };
    TestContext& client = live.client();
    const QString username = signUp(client, QStringLiteral("bench-device"));
    client.config.setMqttServer(QStringLiteral("127.0.0.1"));
    const std::unique_ptr<TestContext> floorClient = live.newClient();
    const QString floorUsername = signUp(*floorClient, QStringLiteral("bench-floor-device"));
    const QList<std::pair<QByteArray, QByteArray>> staff{
        {"Cookie", live.get("/console?key=" + live.consoleKey()).header("Set-Cookie").split(';').first()}};
    const auto reply = [&](const QString& to, const QString& text) {
        return live
            .post("/console/" + to + "/reply", "content=" + text.toUtf8().toPercentEncoding() + "&type=0",
                  "application/x-www-form-urlencoded", staff)
            .status;
    };
    if (!spinUntil([&] { return live.service().mqtt()->isConnected(); })) {
        std::fprintf(stderr, "the service did not reach the broker\n");
        return 1;
    }

    ScriptedPlatform platform(Os::Linux);
    VpnProxy vpn([](Proxy::StateCallback callback) -> std::unique_ptr<Proxy> {
        return std::make_unique<ScriptedBackend>(std::move(callback));
    });
    PelarinApp app({live.context(), &vpn, &platform, nullptr}, defaultRoutes());
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(qmlUrl(QStringLiteral("shell/Main.qml")));
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    window->resize(400, 720);
    window->show();
    app.drawIn(*window);
    const auto openChat = [&] {
        Route* route = app.makeRoute(QStringLiteral("/support"), QVariantMap());
        auto* chat = qobject_cast<SupportPageState*>(route->controller());
        chat->pushPort = live.brokerPort();
        chat->conversationFolder = conversations.path();
        app.navigator().push(route);
        return chat;
    };
    const MessageModel& model = client.messages;

    // (1) The floor: a bare subscriber and the direct fetch.
    MqttOptions options;
    options.port = live.brokerPort();
    options.clientId = QStringLiteral("bench-floor");
    options.protocol = MqttOptions::Protocol::v31;
    options.username = floorUsername;
    options.password = floorClient->user.token().value_or(QString());
    MqttClient subscriber(options);
    // The fetch starts inside the delivery, as the page's does: both then
    // share the event loop with whatever the service is still doing.
    qint64 floorNewest = 0;
    Arrival floorFetched;
    const auto fetchDirectly = [&]() -> QCoro::Task<> {
        const QList<Message> fetched = co_await MessageProxy::of(floorClient->context()).list(floorNewest);
        if (!fetched.isEmpty() && fetched.last().id) {
            floorNewest = *fetched.last().id;
        }
        floorFetched.arrived();
    };
    QObject::connect(&subscriber, &MqttClient::received,
                     [&](const QList<MqttMessage>&) { spawn(fetchDirectly(), "floor fetch"); });
    subscriber.subscribe(QStringLiteral("clients/") + floorUsername, 1);
    subscriber.connectToBroker();

    // (1) The chat: the reply's tile on screen.
    SupportPageState* chat = openChat();
    if (!spinUntil([&] {
            return subscriber.isConnected() && chat->loader()->status() == LoaderState::Status::Content &&
                   chat->push() && chat->push()->isConnected();
        })) {
        std::fprintf(stderr, "the chat did not open with push, or the floor's subscriber did not connect\n");
        return 1;
    }
    QString awaited;
    Arrival tileDrawn;
    Steady::time_point drawn, inModel, pushed;
    QObject::connect(chat->push(), &PushClient::received, [&] { pushed = Steady::now(); });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] {
        if (!awaited.isEmpty() && model.at(model.count() - 1).content == awaited) {
            inModel = Steady::now();
        }
    });
    QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        if (!awaited.isEmpty() && model.count() > 0 && model.at(model.count() - 1).content == awaited) {
            drawn = Steady::now();
            awaited.clear();
            tileDrawn.arrived();
        }
    });
    std::vector<double> floor, page, pageModel, pagePush;
    for (int i = 0; i < replies; ++i) {
        // The floor's reply and the page's take turns. Each is followed by
        // the same pause, in which the page settles (its mark-read call, the
        // tile's fade-in) before the next reply.
        auto start = Steady::now();
        reply(floorUsername, QStringLiteral("floor %1").arg(i));
        if (!floorFetched.wait()) {
            std::fprintf(stderr, "the floor's reply %d never arrived\n", i);
            return 1;
        }
        floor.push_back(millisSince(start));
        QTest::qWait(400);

        awaited = QStringLiteral("reply %1").arg(i);
        start = Steady::now();
        reply(username, awaited);
        if (!tileDrawn.wait()) {
            std::fprintf(stderr, "reply %d never showed\n", i);
            return 1;
        }
        page.push_back(std::chrono::duration<double, std::milli>(drawn - start).count());
        pageModel.push_back(std::chrono::duration<double, std::milli>(inModel - start).count());
        pagePush.push_back(std::chrono::duration<double, std::milli>(pushed - start).count());
        QTest::qWait(400);
    }
    subscriber.disconnectFromBroker();
    chat->pop();
    spinUntil([&] { return app.navigator().count() == 0; }, 2000);
    // What any frame costs here: a bare window of the same size changes one
    // rectangle's colour and waits for that frame.
    std::vector<double> bareFrame;
    {
        QQuickWindow bare;
        bare.resize(window->size());
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nRectangle { anchors.fill: parent }", QUrl());
        auto* fill = qobject_cast<QQuickItem*>(component.create());
        fill->setParentItem(bare.contentItem());
        bare.show();
        bool waiting = false;
        Arrival frame;
        Steady::time_point swapped;
        QObject::connect(&bare, &QQuickWindow::frameSwapped, [&] {
            if (waiting) {
                swapped = Steady::now();
                waiting = false;
                frame.arrived();
            }
        });
        QTest::qWait(200);
        for (int i = 0; i < replies; ++i) {
            waiting = true;
            const auto start = Steady::now();
            fill->setProperty("color", QColor(i % 2 ? Qt::black : Qt::white));
            frame.wait();
            bareFrame.push_back(std::chrono::duration<double, std::milli>(swapped - start).count());
            QTest::qWait(50);
        }
        delete fill;
    }
    const double m = median(page), f = median(floor), frame = median(bareFrame);
    std::printf("replies: %d\n", replies);
    std::printf("reply posted -> push received, median: %.2f ms\n", median(pagePush));
    std::printf("reply posted -> in the conversation, median: %.2f ms\n", median(pageModel));
    std::printf("reply posted -> tile drawn, median: %.2f ms (floor: bare subscriber + direct fetch %.2f ms) "
                "ratio %.3f (goal: at most 1.3)\n",
                m, f, m / f);
    std::printf(
        "  in the conversation against the floor: ratio %.3f; a bare window's frame here: %.2f ms, floor "
        "with that frame %.2f ms, ratio %.3f\n",
        median(pageModel) / f, frame, f + frame, m / (f + frame));

    // (2) Opening with 20 and with 2,000 messages in memory.
    const auto firstFrame = [&](int count, int runs) {
        std::vector<double> samples;
        for (int run = 0; run < runs; ++run) {
            client.messages.setMessages(conversationOf(count, client.clock.now()));
            client.messages.setAccountId(client.user.id().value_or(0));
            Arrival drawnOnce;
            Steady::time_point shown;
            const QMetaObject::Connection frames = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
                shown = Steady::now();
                drawnOnce.arrived();
            });
            const auto start = Steady::now();
            SupportPageState* opened = openChat();
            window->requestUpdate();
            drawnOnce.wait();
            QObject::disconnect(frames);
            samples.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
            opened->pop();
            spinUntil([&] { return app.navigator().count() == 0; }, 2000);
            QTest::qWait(50);
        }
        return median(samples);
    };
    const long rssBefore = long(statusKb(0, "VmRSS:"));
    const double small = firstFrame(20, 10);
    const long peakSmall = long(statusKb(0, "VmHWM:"));
    const double large = firstFrame(2000, 10);
    const long peakLarge = long(statusKb(0, "VmHWM:"));
    std::printf("chat opened with 20 messages -> first frame, median: %.2f ms\n", small);
    std::printf(
        "chat opened with 2000 messages -> first frame, median: %.2f ms ratio %.3f (goal: at most 1.2)\n",
        large, large / small);
    std::printf(
        "memory: resident before %ld kB, peak after 20 messages %ld kB, peak after 2000 messages %ld kB "
        "(growth %ld kB)\n",
        rssBefore, peakSmall, peakLarge, peakLarge - peakSmall);
    return 0;
}
