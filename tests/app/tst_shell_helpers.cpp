/*
 * Checks three helpers that work without a window: placing the window from a saved rectangle and
 * the screens, choosing the system from an environment variable, and keeping to one running client
 * per key. The first two are tables of input and result. The single-instance tests hold several
 * SingleInstance objects with one key in this process and rely on their lifetimes, since
 * destroying a holder is what frees the key.
 */
#include "shell/platform.h"
#include "shell/single_instance.h"
#include "shell/window_geometry.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <thread>

using namespace pelarin;

// Lets Os be used as a column type and fetched with QFETCH.
Q_DECLARE_METATYPE(pelarin::Os)

class TestShellHelpers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowGeometry_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QRect>("placed");
        const QList<QRect> fullHd{QRect(0, 0, 1920, 1040)};
        // Centred: (1920 - 400) / 2 = 760 and (1040 - 720) / 2 = 160.
        QTest::newRow("first run: phone size, centred") << QRect() << fullHd << QRect(760, 160, 400, 720);
        QTest::newRow("remembered") << QRect(100, 80, 420, 800) << fullHd << QRect(100, 80, 420, 800);
        QTest::newRow("on a second screen")
            << QRect(2000, 100, 400, 720) << (fullHd + QList<QRect>{QRect(1920, 0, 1280, 1024)})
            << QRect(2000, 100, 400, 720);
        QTest::newRow("screen gone") << QRect(2000, 100, 400, 720) << fullHd << QRect(760, 160, 400, 720);
        // A saved size that is too small is dropped along with its position, not enlarged in
        // place.
        QTest::newRow("below the minimum") << QRect(100, 80, 200, 300) << fullHd << QRect(760, 160, 400, 720);
        // The height gives way to 700 - 40 = 660, which leaves 20 above and below.
        QTest::newRow("small screen: shorter")
            << QRect() << QList<QRect>{QRect(0, 0, 1024, 700)} << QRect(312, 20, 400, 660);
        // The minimum of 360 by 600 wins over the screen, so centring goes negative: (300 - 360) /
        // 2 = -30 and (500 - 600) / 2 = -50.
        QTest::newRow("tiny screen: never below the minimum")
            << QRect() << QList<QRect>{QRect(0, 0, 300, 500)} << QRect(-30, -50, 360, 600);
    }

    void windowGeometry()
    {
        QFETCH(QRect, saved);
        QFETCH(QList<QRect>, screens);
        QFETCH(QRect, placed);
        QCOMPARE(WindowGeometry::fit(saved, screens), placed);
    }

    void osFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<Os>("os");
        QTest::newRow("unset") << QByteArray() << currentOs();
        QTest::newRow("windows") << QByteArray("windows") << Os::Windows;
        QTest::newRow("macos") << QByteArray("macos") << Os::MacOS;
        QTest::newRow("android") << QByteArray("Android") << Os::Android;
        QTest::newRow("ios") << QByteArray(" ios ") << Os::IOS;
        QTest::newRow("unknown") << QByteArray("beos") << currentOs();
    }

    void osFromTheEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(Os, os);
        if (value.isNull()) {
            qunsetenv("PELARIN_OS");
        } else {
            qputenv("PELARIN_OS", value);
        }
        if (value == "beos") {
            // Has to be set up before the call that warns. It also makes the test fail if the
            // warning does not come.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("PELARIN_OS .* ignored"));
        }
        QCOMPARE(osFromEnvironment(), os);
        // The environment belongs to the whole process, so the value is removed for what runs
        // next.
        qunsetenv("PELARIN_OS");
    }

    void secondInstanceWakesTheFirst()
    {
        // A random key keeps the test apart from a running client and from other test runs.
        const QString key =
            QStringLiteral("pelarin-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        auto first = std::make_unique<SingleInstance>(key);
        QSignalSpy woken(first.get(), &SingleInstance::activationRequested);
        QVERIFY(first->claim());

        SingleInstance second(key);
        QVERIFY(!second.claim());
        QTRY_COMPARE(woken.size(), 1);

        // Another configuration is another client.
        SingleInstance other(key + QStringLiteral("-other"));
        QVERIFY(other.claim());

        // Once the first has gone, the next launch is the one.
        first.reset();
        SingleInstance third(key);
        QVERIFY(third.claim());
    }

    // The recovery run at login takes the lock quietly: a running client is
    // neither woken nor displaced, and a client launched beside the recovery
    // waits for it instead of giving up.
    void quietHolderWakesNoOneAndIsWaitedFor()
    {
        const QString key =
            QStringLiteral("pelarin-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        {
            SingleInstance client(key);
            QSignalSpy woken(&client, &SingleInstance::activationRequested);
            QVERIFY(client.claim());
            SingleInstance recovery(key);
            QVERIFY(!recovery.claimQuietly());
            // That nothing arrives cannot be waited for, so a wake-up gets 50 ms to show itself.
            QTest::qWait(50);
            QCOMPARE(woken.size(), 0);
        }

        QSemaphore held;
        QSemaphore release;
        // The quiet holder lives in its own thread because claim() below blocks this one while it
        // waits. The thread reports through the semaphore: 1 for a successful claim, 2 for a
        // failed one, so after one acquire 0 or 1 is left.
        std::thread recovery([&] {
            SingleInstance quiet(key);
            held.release(quiet.claimQuietly() ? 1 : 2);
            release.acquire();
        });
        // A failed check returns early, and destroying a thread that was not joined ends the
        // program. The extra release does no harm, as the thread takes just one.
        const auto done = qScopeGuard([&] {
            release.release();
            recovery.join();
        });
        held.acquire();
        QCOMPARE(held.available(), 0); // the quiet claim succeeded
        SingleInstance impatient(key);
        impatient.quietHolderWait = std::chrono::milliseconds(20);
        QVERIFY(!impatient.claim());
        release.release();
        SingleInstance patient(key);
        // An upper bound, not a delay: the claim may start before the thread has let go of the
        // key.
        patient.quietHolderWait = std::chrono::seconds(30);
        QVERIFY(patient.claim());
        // Now a listening holder: the next launch wakes it.
        QSignalSpy woken(&patient, &SingleInstance::activationRequested);
        SingleInstance next(key);
        QVERIFY(!next.claim());
        QTRY_COMPARE(woken.size(), 1);
    }

    void keysFollowThePreferenceFile()
    {
        const QString a =
            SingleInstance::defaultKey(QStringLiteral("/home/u/.config/Pelarin/Pelarin/preferences.json"));
        // A doubled slash names the same file and must give the same key, or two clients could
        // share one preference file.
        QCOMPARE(a, SingleInstance::defaultKey(
                        QStringLiteral("/home/u/.config/Pelarin/Pelarin//preferences.json")));
        QVERIFY(a !=
                SingleInstance::defaultKey(QStringLiteral("/tmp/other/Pelarin/Pelarin/preferences.json")));
        QVERIFY(a.startsWith(QLatin1String("pelarin-")));
    }
};

// An application without a GUI is enough: it has the event loop that the wake-up signals need, and
// the screens are passed in as plain rectangles.
QTEST_GUILESS_MAIN(TestShellHelpers)
#include "tst_shell_helpers.moc"
