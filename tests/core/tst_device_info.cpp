// The Windows device readings as the service sees them: which keys, in which
// units, and what absent readings leave out. The readings come from a fake
// reader, so this runs on any system.
#include "app_config.h"
#include "platform/device_info.h"

#include <QTest>

#include <memory>

using namespace pelarin;

namespace {
// Readings from the test's columns: a null name, or an invalid variant, is a
// reading the system could not give.
SystemDeviceInfo::WindowsReader reader(const QString& name, const QVariant& processors,
                                       const QVariant& kilobytes)
{
    // A null QString becomes an empty wide string, so an absent name reaches the device as an
    // empty one.
    WindowsReadings readings{name.toStdWString(), std::nullopt, std::nullopt};
    // isValid() tells an absent reading from a zero, which toInt() alone would not: it returns 0
    // for an invalid variant too.
    if (processors.isValid()) {
        readings.logicalProcessors = processors.toInt();
    }
    if (kilobytes.isValid()) {
        readings.memoryInKilobytes = kilobytes.toULongLong();
    }
    // Captured by value: the lambda outlives this call and gives the same readings each time it is
    // run.
    return [readings] {
        return readings;
    };
}
} // namespace

class TestDeviceInfo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowsReadings_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("processors");
        QTest::addColumn<QVariant>("kilobytes");
        QTest::addColumn<QVariantMap>("expected"); // empty: unreadable

        const QVariant none;
        QTest::newRow("every reading") << "DESKTOP-7Q2K3LM" << QVariant(8) << QVariant(16777216ULL)
                                       << QVariantMap{{"computerName", "DESKTOP-7Q2K3LM"},
                                                      {"numberOfCores", 8},
                                                      {"systemMemoryInMegabytes", 16384}};
        // 16234 * 1024 + 1023 = 16624639 KiB is one short of 16235 MB. Rounding to the nearest
        // would give 16235, so the division has to cut off.
        QTest::newRow("memory in whole megabytes, rounded down")
            << "DESKTOP" << QVariant(4) << QVariant(16234ULL * 1024 + 1023)
            << QVariantMap{
                   {"computerName", "DESKTOP"}, {"numberOfCores", 4}, {"systemMemoryInMegabytes", 16234}};
        // The name has to survive the way from QString to std::wstring and back; a step through
        // Latin-1 would lose these characters.
        QTest::newRow("name outside Latin-1")
            << QStringLiteral("办公室电脑") << QVariant(16) << QVariant(33554432ULL)
            << QVariantMap{{"computerName", QStringLiteral("办公室电脑")},
                           {"numberOfCores", 16},
                           {"systemMemoryInMegabytes", 32768}};
        QTest::newRow("no name") << QString() << QVariant(8) << QVariant(16777216ULL)
                                 << QVariantMap{{"numberOfCores", 8}, {"systemMemoryInMegabytes", 16384}};
        QTest::newRow("no processor count")
            << "DESKTOP" << none << QVariant(16777216ULL)
            << QVariantMap{{"computerName", "DESKTOP"}, {"systemMemoryInMegabytes", 16384}};
        QTest::newRow("no memory") << "DESKTOP" << QVariant(8) << none
                                   << QVariantMap{{"computerName", "DESKTOP"}, {"numberOfCores", 8}};
        // 1023 / 1024 cuts off to 0 megabytes, and the key is then left out, as for an absent
        // reading, not reported as 0.
        QTest::newRow("less than a megabyte of memory")
            << "DESKTOP" << QVariant(8) << QVariant(1023ULL)
            << QVariantMap{{"computerName", "DESKTOP"}, {"numberOfCores", 8}};
        QTest::newRow("nothing") << QString() << none << none << QVariantMap();
    }

    void windowsReadings()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, processors);
        QFETCH(QVariant, kilobytes);
        QFETCH(QVariantMap, expected);

        const SystemDeviceInfo device(reader(name, processors, kilobytes));
        if (expected.isEmpty()) {
            // With no reading at all the device throws instead of returning an empty map. The
            // return keeps the comparison below, which would throw again, from running.
            QVERIFY_THROWS_EXCEPTION(DeviceInfoError, device.deviceInfo(Os::Windows));
            return;
        }
        // Whole maps are compared, so a key that should have been left out fails the row as surely
        // as a wrong value.
        QCOMPARE(device.deviceInfo(Os::Windows), expected);
    }

    // Machines of one Windows version must not share a device id.
    void windowsMachinesHaveTheirOwnFingerprint_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("processors");
        QTest::addColumn<qulonglong>("kilobytes");

        // Each row differs in one reading from the base machine of the test, DESKTOP with 8
        // processors and 16777216 KiB, so a reading the fingerprint ignored would fail its own
        // row.
        QTest::newRow("another name") << "LAPTOP-9" << 8 << 16777216ULL;
        QTest::newRow("more processors") << "DESKTOP" << 12 << 16777216ULL;
        QTest::newRow("more memory") << "DESKTOP" << 8 << 33554432ULL;
    }

    void windowsMachinesHaveTheirOwnFingerprint()
    {
        QFETCH(QString, name);
        QFETCH(int, processors);
        QFETCH(qulonglong, kilobytes);

        // A new configuration per call, initialised before it is asked, so equal results cannot
        // come from one object remembering its own.
        const auto fingerprint = [](SystemDeviceInfo::WindowsReader read) {
            AppConfig config(Os::Windows, std::make_shared<SystemDeviceInfo>(std::move(read)));
            config.init();
            return config.fingerprint();
        };
        const QString one = fingerprint(reader("DESKTOP", 8, 16777216ULL));
        QVERIFY(!one.isEmpty());
        // Equal readings must give an equal fingerprint. Without this check a random one would
        // pass the inequality below.
        QCOMPARE(fingerprint(reader("DESKTOP", 8, 16777216ULL)), one);
        QVERIFY(fingerprint(reader(name, processors, kilobytes)) != one);
    }
};

QTEST_GUILESS_MAIN(TestDeviceInfo)
#include "tst_device_info.moc"
