#include "platform/secure_store.h"
#include "run_task.h"
#include "util/preferences.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

// Runs against the real Secret Service when the wrapper script started one
// (PELARIN_SECRET_SERVICE=1); otherwise checks that a missing one is reported
// quickly so the preference store can fall back.
class TestKeychain : public QObject {
    Q_OBJECT

    bool haveService() const { return qEnvironmentVariable("PELARIN_SECRET_SERVICE") == QLatin1String("1"); }
    // A service name of its own per run: never touches a real user's entries.
    const QString service =
        QStringLiteral("pelarin-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);

private Q_SLOTS:
    void writeReadRemove()
    {
        if (!haveService()) {
            QSKIP("no private Secret Service in this run");
        }
        KeychainSecureStore store(service);
        QCOMPARE(await(store.read("token")), std::nullopt);
        await(store.write("token", "tok-ü-1"));
        QCOMPARE(await(KeychainSecureStore(service).read("token")), QStringLiteral("tok-ü-1"));
        await(store.remove("token"));
        QCOMPARE(await(store.read("token")), std::nullopt);
        await(store.remove("token")); // removing nothing succeeds
    }

    void preferenceTokenStaysOutOfTheFile()
    {
        if (!haveService()) {
            QSKIP("no private Secret Service in this run");
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("p.json");
        KeychainSecureStore secure(service);
        {
            PreferenceStore store(path, &secure);
            Preferences prefs = await(Preferences::getInstance(store));
            await(prefs.setString(prefkeys::token, "real-keyring-token"));
            await(prefs.setInt(prefkeys::id, 1));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("real-keyring-token"));
        PreferenceStore again(path, &secure);
        QCOMPARE(await(Preferences::getInstance(again)).getString(prefkeys::token),
                 QStringLiteral("real-keyring-token"));
        await(secure.remove("token"));
    }

    void missingServiceIsReportedQuickly()
    {
        if (haveService()) {
            QSKIP("a Secret Service is running");
        }
        KeychainSecureStore store(service);
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(store.write("token", "x"), 60s));
        QVERIFY(elapsed.elapsed() < 30000);

        QTemporaryDir dir;
        PreferenceStore prefsStore(dir.filePath("p.json"), &store);
        Preferences prefs = await(Preferences::getInstance(prefsStore), 60s);
        await(prefs.setString(prefkeys::token, "fallback"), 60s);
        QCOMPARE(prefs.getString(prefkeys::token), QStringLiteral("fallback"));
    }
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
