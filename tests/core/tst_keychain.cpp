#include "platform/secure_store.h"
#include "run_task.h"
#include "util/preferences.h"

#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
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

    // Locks the default keyring; any prompt it brings up cannot open a window.
    static bool lockTheKeyring()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QDBusInterface daemon("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", bus);
        const QMap<QString, QString> noDisplay{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
        if (daemon.call("UpdateActivationEnvironment", QVariant::fromValue(noDisplay)).type() ==
            QDBusMessage::ErrorMessage) {
            return false;
        }
        QDBusInterface secrets("org.freedesktop.secrets", "/org/freedesktop/secrets",
                               "org.freedesktop.Secret.Service", bus);
        const QDBusReply<QDBusObjectPath> keyring = secrets.call("ReadAlias", "default");
        if (!keyring.isValid()) {
            return false;
        }
        const QDBusMessage locked =
            secrets.call("Lock", QVariant::fromValue(QList<QDBusObjectPath>{keyring.value()}));
        return locked.type() == QDBusMessage::ReplyMessage &&
               !qdbus_cast<QList<QDBusObjectPath>>(locked.arguments().value(0)).isEmpty();
    }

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

    // libsecret reports an entry in a locked keyring whose unlock prompt was
    // dismissed as missing; the store tells the two apart. The prompt cannot
    // show here (no display), which fails it like a dismissal. The keyring
    // stays locked for the rest of the run: this comes after the tests that
    // need it open.
    void lockedKeyringIsNotAnEmptyOne()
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
            await(prefs.setString(prefkeys::token, "locked-away"));
        }
        QVERIFY(lockTheKeyring());

        QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(secure.read("token")));
        // Nothing stored under this key: missing, locked or not.
        QCOMPARE(await(secure.read("other-key")), std::nullopt);

        PreferenceStore store(path, &secure);
        Preferences prefs = await(Preferences::getInstance(store));
        QVERIFY(store.tokenUnreadable());
        QVERIFY(!await(prefs.setString(prefkeys::token, "replacement")));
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
