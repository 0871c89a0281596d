/*
 * Checks how AppConfig builds its device fingerprint, reads the packaged info.json and obtains the
 * udid. The first two groups feed scripted device readings or a temporary file into init() and
 * compare the values it leaves behind. The udid tests call ensureUdid against a fake service and
 * follow the sources it may use: the stored preference, an identity file on Android, then the
 * service. They also check where a new id is saved and that a failed attempt saves nothing.
 */
#include "app_config.h"
#include "fake_service.h"
#include "rpc/errors.h"
#include "run_task.h"
#include "test_context.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

// Needed for the data columns of type Os, whose values QTest keeps as QVariant.
Q_DECLARE_METATYPE(pelarin::Os)

namespace {
// Works out the fingerprint from the joined readings: 32 hex digits of MD5, then the sum of those
// digits as four hex digits, 36 characters in all. The sum is at most 32 * 15 = 480, or 01e0, so
// four digits are enough.
QString expectedFingerprint(const QString& joined)
{
    const QByteArray md5 = QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Md5).toHex();
    int sum = 0;
    for (const char digit : md5) {
        sum += QByteArray(1, digit).toInt(nullptr, 16);
    }
    return QString::fromLatin1(md5) + QStringLiteral("%1").arg(sum, 4, 16, QLatin1Char('0'));
}

// Returns the full path of the new file. The local QFile is closed and flushed on return, so the
// content is on disk before the caller uses the path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return file.fileName();
}

const QString udidPath = QStringLiteral("/api/v1/users/udid");
// Exactly 36 characters, the length that the identity file test expects to be accepted.
const QByteArray udid36 = "0123456789abcdef0123456789abcdef0a1b";
} // namespace

class TestAppConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row fixes which readings go into the fingerprint and in which order, joined by colons.
    // Changing the order or a fallback word changes the fingerprint of existing devices. Readings
    // such as "board" are there to show that extra values have no effect.
    void fingerprintPerSystem_data()
    {
        QTest::addColumn<Os>("os");
        QTest::addColumn<QVariantMap>("info"); // empty: the readings fail
        QTest::addColumn<QString>("osVersionText");
        QTest::addColumn<QString>("joined"); // empty: no fingerprint
        QTest::addColumn<QStringList>("vendorModelOsVersion");

        QTest::newRow("android") << Os::Android
                                 << QVariantMap{{"manufacturer", "Xiaomi"},
                                                {"model", "MI 9"},
                                                {"release", "11"},
                                                {"androidId", "a1d"},
                                                {"board", "ignored"}}
                                 << QString() << "a1d:MI 9:11:Xiaomi" << QStringList{"Xiaomi", "MI 9", "11"};
        // The missing Android id stays empty while the other parts become "unknown", so the text
        // starts with a colon. A fingerprint is still made from it.
        QTest::newRow("android, nothing readable")
            << Os::Android << QVariantMap() << QString() << ":unknown:unknown:unknown"
            << QStringList{"unknown", "unknown", "unknown"};
        QTest::newRow("ios") << Os::IOS
                             << QVariantMap{{"name", "iPhone"},
                                            {"systemVersion", "17.1"},
                                            {"identifierForVendor", "IDFV"}}
                             << QString() << "IDFV:iPhone:17.1:Apple"
                             << QStringList{"Apple", "iPhone", "17.1"};
        QTest::newRow("macos") << Os::MacOS
                               << QVariantMap{{"model", "MacBookPro18,1"},
                                              {"osRelease", "14.1"},
                                              {"computerName", "Mac"},
                                              {"kernelVersion", "23.1.0"}}
                               << QString() << "Mac:23.1.0:MacBookPro18,1:14.1:Apple"
                               << QStringList{"Apple", "MacBookPro18,1", "14.1"};
        // The version number 10.0 is picked out of the version text, while the full text with its
        // quotes also goes into the fingerprint. The parts for which the readings hold nothing are
        // "unknown".
        QTest::newRow("windows")
            << Os::Windows
            << QVariantMap{{"computerName", "DESKTOP"},
                           {"numberOfCores", 8},
                           {"systemMemoryInMegabytes", 16234}}
            << "\"Windows 10 Pro\" 10.0 (Build 19045)"
            << "DESKTOP:unknown:8:\"Windows 10 Pro\" 10.0 (Build 19045):10.0:16234:unknown"
            << QStringList{"unknown", "unknown", "10.0"};
        // Without readings the fallbacks are "Unknown" with a capital for the computer name, 4
        // cores and 8096 for the memory. The version text comes from a separate source and is
        // still used.
        QTest::newRow("windows, device information unreadable")
            << Os::Windows << QVariantMap() << "\"Windows 11 Home\" 10.0.22631 (Build 22631)"
            << "Unknown:unknown:4:\"Windows 11 Home\" 10.0.22631 (Build 22631):10.0.22631:8096:unknown"
            << QStringList{"unknown", "unknown", "10.0.22631"};
        // With no number in the text, the version becomes "unknown", but the text itself is still
        // joined in as it stands.
        QTest::newRow("windows, version text without a match")
            << Os::Windows << QVariantMap() << "Windows"
            << "Unknown:unknown:4:Windows:unknown:8096:unknown"
            << QStringList{"unknown", "unknown", "unknown"};
        QTest::newRow("linux") << Os::Linux << QVariantMap{{"machineId", "m1"},  {"kernelVersion", "6.1"},
                                                           {"vendor", "LENOVO"}, {"model", "X1"},
                                                           {"osRelease", "12"},  {"board", "ignored"}}
                               << QString() << "6.1:m1:X1:12:LENOVO" << QStringList{"LENOVO", "X1", "12"};
        // Linux differs from Android here: without the machine id there is no fingerprint at all,
        // even though the kernel version could be read.
        QTest::newRow("linux without a machine id")
            << Os::Linux << QVariantMap{{"kernelVersion", "6.1"}} << QString() << QString()
            << QStringList{"unknown", "unknown", "unknown"};
    }

    void fingerprintPerSystem()
    {
        QFETCH(Os, os);
        QFETCH(QVariantMap, info);
        QFETCH(QString, osVersionText);
        QFETCH(QString, joined);
        QFETCH(QStringList, vendorModelOsVersion);

        auto device = std::make_shared<ScriptedDeviceInfo>();
        device->info = info;
        // An empty map stands for readings that fail, not for readings that succeed with no
        // values. init() has to get through that failure without throwing.
        device->infoFails = info.isEmpty();
        device->osVersionText = osVersionText;
        AppConfig config(os, device);
        config.init();

        QCOMPARE(config.fingerprint(), joined.isEmpty() ? QString() : expectedFingerprint(joined));
        QCOMPARE((QStringList{config.vendor(), config.model(), config.osVersion()}), vendorModelOsVersion);
        QCOMPARE(config.os(), osName(os));
    }

    // The expected values are written out in full rather than calculated with expectedFingerprint,
    // so a mistake shared by that helper and AppConfig would still show up.
    void fingerprintIsTheDigestAndItsChecksum_data()
    {
        QTest::addColumn<Os>("os");
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<QString>("fingerprint");
        // MD5 of the joined values, then the sum of its hex digits as four hex digits.
        QTest::newRow("android") << Os::Android
                                 << QVariantMap{{"manufacturer", "Xiaomi"},
                                                {"model", "MI 9"},
                                                {"release", "11"},
                                                {"androidId", "a1d"}}
                                 << "b9d700648364604c607c96089b050c0000b2";
        // The digits of this digest add up to 280, which is 0118 in hex. The sum of the Android
        // row is 178, or 00b2, and would fit in two digits, so this row is the one that shows the
        // third digit isn't lost.
        QTest::newRow("linux, digit sum above 255") << Os::Linux
                                                    << QVariantMap{{"machineId", "m1"},
                                                                   {"kernelVersion", "6.1"},
                                                                   {"vendor", "LENOVO"},
                                                                   {"model", "X1"},
                                                                   {"osRelease", "12"}}
                                                    << "cdec4c2c4221fe2acc58e9c8ecb1947b0118";
    }

    void fingerprintIsTheDigestAndItsChecksum()
    {
        QFETCH(Os, os);
        QFETCH(QVariantMap, info);
        QFETCH(QString, fingerprint);
        auto device = std::make_shared<ScriptedDeviceInfo>();
        device->info = info;
        AppConfig config(os, device);
        config.init();
        QCOMPARE(config.fingerprint(), fingerprint);
    }

    // The channel and channelType members must both be there, and the channel must be a whole
    // number: neither the text "1" nor 1.5 is converted. The other members are optional and
    // replace the default app name and the version and build number of the package.
    void infoJson_data()
    {
        QTest::addColumn<QByteArray>("json"); // empty: no file
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("appVersionBuild");
        QTest::newRow("minimal") << QByteArray(R"({"channel":3,"channelType":2})") << false
                                 << QStringList{"app", "1.2.3", "45"};
        QTest::newRow("overrides")
            << QByteArray(R"({"app":"x","channel":1,"channelType":0,"version":"9.9","buildNumber":"99"})")
            << false << QStringList{"x", "9.9", "99"};
        QTest::newRow("missing file") << QByteArray() << true << QStringList();
        QTest::newRow("not JSON") << QByteArray("{channel: 1") << true << QStringList();
        QTest::newRow("channel as text")
            << QByteArray(R"({"channel":"1","channelType":0})") << true << QStringList();
        QTest::newRow("no channelType") << QByteArray(R"({"channel":1})") << true << QStringList();
        QTest::newRow("fractional channel")
            << QByteArray(R"({"channel":1.5,"channelType":0})") << true << QStringList();
    }

    void infoJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, fails);
        QFETCH(QStringList, appVersionBuild);
        QTemporaryDir dir;
        // For an empty json column the path points into the new folder but no file is written,
        // which gives the missing file case.
        const QString path = json.isEmpty() ? dir.filePath(QStringLiteral("none.json"))
                                            : writeFile(dir, QStringLiteral("info.json"), json);
        AppConfig config(Os::Linux, std::make_shared<ScriptedDeviceInfo>(), path);
        // A bad file has to stop init() with AppConfigError. There are no values to compare after
        // that, so the row ends here.
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(AppConfigError, config.init());
            return;
        }
        config.init();
        QCOMPARE((QStringList{config.app(), config.version(), config.buildNumber()}), appVersionBuild);
        QCOMPARE(config.appName(), QStringLiteral("Pelarin"));
    }

    // No path is given, so init() reads the default info.json. This catches a packaged file that
    // is broken or has another channel.
    void packagedInfoJsonIsValid()
    {
        AppConfig config(Os::Linux, std::make_shared<ScriptedDeviceInfo>());
        config.init();
        QCOMPARE(config.channel(), 1);
    }

    // Unlike a bad info.json, failing package information doesn't stop init(): the name and
    // version simply stay empty.
    void unreadablePackageInformationIsIgnored()
    {
        auto device = std::make_shared<ScriptedDeviceInfo>();
        device->packageFails = true;
        AppConfig config(Os::Linux, device);
        config.init();
        QCOMPARE(config.appName(), QString());
        QCOMPARE(config.version(), QString());
    }

    // The readings are changed between the two calls. A second pass would give another fingerprint
    // and the vendor "Other", so the old values prove that init() read the device only once.
    void secondInitDoesNothing()
    {
        auto device = std::make_shared<ScriptedDeviceInfo>();
        device->info = {{"androidId", "first"}};
        AppConfig config(Os::Android, device);
        config.init();
        const QString first = config.fingerprint();
        device->info = {{"androidId", "second"}, {"manufacturer", "Other"}};
        config.init();
        QCOMPARE(config.fingerprint(), first);
        QCOMPARE(config.vendor(), QStringLiteral("unknown"));
    }

    // The id is put into the preferences before ensureUdid runs. It must then be taken from there,
    // with no request sent at all.
    void ensureUdidUsesTheStoredIdWithoutAsking()
    {
        FakeService service;
        TestContext t(service.url());
        await(await(Preferences::getInstance(t.preferences))
                  .setString(prefkeys::udid, QStringLiteral("STORED")));
        QVERIFY(await(t.config.ensureUdid(t.context())));
        QCOMPARE(t.config.udid(), QStringLiteral("STORED"));
        QVERIFY(service.requests().isEmpty());
    }

    // On Windows the id comes from the service and is kept in the preferences only. The storage
    // provider records whether it was called, because neither the folder nor the identity file may
    // be touched on this system.
    void ensureUdidAsksTheServiceOnTheDesktop()
    {
        FakeService service;
        service.script(udidPath, Answer::result(R"("U-1")"));
        TestContext t(service.url(), Os::Windows);
        bool storageAsked = false;
        t.config.setStorageDirProvider([&]() -> QCoro::Task<std::optional<QString>> {
            storageAsked = true;
            co_return t.dir.path();
        });
        QVERIFY(await(t.config.ensureUdid(t.context())));
        QCOMPARE(t.config.udid(), QStringLiteral("U-1"));
        QVERIFY(!storageAsked);
        QVERIFY(!QFile::exists(t.dir.filePath(QStringLiteral(".securityconfig"))));
        QCOMPARE(service.requests().size(), 1);
        const RecordedRequest& r = service.requests().first();
        QCOMPARE(QJsonDocument::fromJson(r.body).object().value(QStringLiteral("fingerprint")).toString(),
                 t.config.fingerprint());
        // This request is what fetches the id in the first place, so it must go out without an id
        // or token in its query. The fingerprint in the body is what tells the service which
        // device is asking.
        QVERIFY(!r.hasQuery(QStringLiteral("id")) && !r.hasQuery(QStringLiteral("token")));
        QCOMPARE(await(Preferences::getInstance(t.preferences)).getString(prefkeys::udid),
                 QStringLiteral("U-1"));
    }

    // Covers two ways of getting no id. A successful reply without a usable id makes ensureUdid
    // return false, while an error reply makes it throw a service error. Neither may write to the
    // preferences, or the next start would take the bad value for a stored id.
    void ensureUdidWithoutAnAnswer()
    {
        FakeService service;
        service.script(udidPath, Answer::result(R"("")"));
        TestContext t(service.url());
        QVERIFY(!await(t.config.ensureUdid(t.context())));
        QCOMPARE(await(Preferences::getInstance(t.preferences)).getString(prefkeys::udid), std::nullopt);

        // The same configuration is used again. Getting the service error here shows that the
        // first attempt wasn't remembered as done and that the service is asked once more.
        service.script(udidPath, Answer::error(500, -500, "down"));
        QCOMPARE(classifyError(failureOf(t.config.ensureUdid(t.context()))), ErrorKind::Service);
        QCOMPARE(await(Preferences::getInstance(t.preferences)).getString(prefkeys::udid), std::nullopt);
    }

    // Only the length separates a valid file from a bad one in these rows: 36 characters are
    // accepted, while the 5 of "short" lead to the service just as a missing file does.
    void ensureUdidOnAndroidUsesTheIdentityFile_data()
    {
        QTest::addColumn<QByteArray>("fileContent"); // empty: no file
        QTest::addColumn<bool>("asksService");
        QTest::newRow("valid file") << udid36 << false;
        QTest::newRow("file of the wrong length") << QByteArray("short") << true;
        QTest::newRow("no file") << QByteArray() << true;
    }

    void ensureUdidOnAndroidUsesTheIdentityFile()
    {
        QFETCH(QByteArray, fileContent);
        QFETCH(bool, asksService);
        FakeService service;
        // Differs from udid36 on purpose, so the final id shows whether it came from the file or
        // from the service.
        const QByteArray assigned = "fedcba9876543210fedcba9876543210ffff";
        service.script(udidPath, Answer::result("\"" + assigned + "\""));
        TestContext t(service.url(), Os::Android);
        QTemporaryDir storage;
        const QString file = storage.filePath(QStringLiteral(".securityconfig"));
        if (!fileContent.isEmpty()) {
            writeFile(storage, QStringLiteral(".securityconfig"), fileContent);
        }
        // Sends AppConfig to a folder of this test alone, where the identity file was or wasn't
        // placed above. It has to be set before ensureUdid looks for the file.
        t.config.setStorageDirProvider(
            [&]() -> QCoro::Task<std::optional<QString>> { co_return storage.path(); });

        QVERIFY(await(t.config.ensureUdid(t.context())));
        const QByteArray expected = asksService ? assigned : udid36;
        QCOMPARE(t.config.udid().toUtf8(), expected);
        // A valid file must spare the request completely. In the other rows one request is enough.
        QCOMPARE(service.count(udidPath), asksService ? 1 : 0);
        // In all three rows the file must end up holding the id in use: left as it was if valid,
        // replaced if it had the wrong length, and created if it was missing.
        QFile identity(file);
        QVERIFY(identity.open(QIODevice::ReadOnly));
        QCOMPARE(identity.readAll(), expected);
    }
};

// These tests need an event loop for the service and the coroutines but no windows, so a
// QCoreApplication is enough and no display is required.
QTEST_GUILESS_MAIN(TestAppConfig)
#include "tst_app_config.moc"
