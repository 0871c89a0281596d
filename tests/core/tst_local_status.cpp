/*
 * Checks how the local client's status lines are parsed and how traffic figures are turned into
 * text. Each parsing row feeds raw bytes to parseStatusLine() and compares the outcome with an
 * expected StatusLine, both first written out as text by describe(). A line that breaks a rule has
 * to give the empty StatusLine as a whole, not a partly filled one. The formatting tests call
 * bytesText(), rateText() and sessionText() on fixed numbers chosen around unit limits and
 * rounding.
 */
#include "proxy/local_status.h"

#include <QTest>

using namespace pelarin;

// Lets a StatusLine be a column of test data. The macro specialises a Qt template, so it has to
// stay outside the namespaces.
Q_DECLARE_METATYPE(pelarin::StatusLine)

namespace {
// Comparing text instead of the variants makes a failed row print both sides in full. A value that
// holds neither kind of line reads as "nothing".
QString describe(const StatusLine& line)
{
    if (const auto* t = std::get_if<TrafficLine>(&line)) {
        return QStringLiteral("traffic %1 %2 %3 %4 conns %5")
            .arg(t->traffic.up)
            .arg(t->traffic.down)
            .arg(t->traffic.upRate)
            .arg(t->traffic.downRate)
            .arg(t->connections);
    }
    if (const auto* n = std::get_if<NoAnswerLine>(&line)) {
        return QStringLiteral("no-answer %1").arg(n->count);
    }
    return QStringLiteral("nothing");
}

// The default for conns is also what a line without that key has to give, as it is the one
// optional figure.
StatusLine traffic(quint64 up, quint64 down, quint64 upRate, quint64 downRate, quint64 conns = 0)
{
    return TrafficLine{{up, down, upRate, downRate}, conns};
}
} // namespace

class TestLocalStatus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsesStatusLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<StatusLine>("expected");
        const StatusLine nothing;
        QTest::newRow("traffic") << QByteArray("traffic up=12 down=3456 up_rate=7 down_rate=890 conns=3")
                                 << traffic(12, 3456, 7, 890, 3);
        QTest::newRow("keys in another order, blanks around")
            << QByteArray("  traffic down_rate=4 conns=0 up=1  down=2 up_rate=3 ") << traffic(1, 2, 3, 4);
        // The value of an unknown key is not looked at, so direct_down=x does no harm here; x for
        // a known key would void the line.
        QTest::newRow("unknown keys skipped")
            << QByteArray("traffic up=1 down=2 up_rate=3 down_rate=4 conns=5 direct_up=9 direct_down=x")
            << traffic(1, 2, 3, 4, 5);
        QTest::newRow("without conns")
            << QByteArray("traffic up=1 down=2 up_rate=0 down_rate=0") << traffic(1, 2, 0, 0);
        // 5000000000 is above 4294967295, so a 32-bit counter would lose part of it.
        QTest::newRow("beyond 32 bits") << QByteArray("traffic up=5000000000 down=0 up_rate=0 down_rate=0")
                                        << traffic(5000000000ULL, 0, 0, 0);
        QTest::newRow("no answer") << QByteArray("no-answer count=3") << StatusLine(NoAnswerLine{3});
        QTest::newRow("no answer, a key added")
            << QByteArray("no-answer host=x count=1") << StatusLine(NoAnswerLine{1});
        QTest::newRow("empty") << QByteArray() << nothing;
        QTest::newRow("a log line") << QByteArray("2026-12-29 22:00:00 INFO listening on 127.0.0.1:12308")
                                    << nothing;
        QTest::newRow("keyword only") << QByteArray("traffic") << nothing;
        QTest::newRow("a figure missing") << QByteArray("traffic up=1 down=2 up_rate=3 conns=1") << nothing;
        QTest::newRow("negative") << QByteArray("traffic up=-1 down=2 up_rate=3 down_rate=4") << nothing;
        QTest::newRow("not a number") << QByteArray("traffic up=1k down=2 up_rate=3 down_rate=4") << nothing;
        QTest::newRow("empty value") << QByteArray("traffic up= down=2 up_rate=3 down_rate=4") << nothing;
        // This is 2^64, one more than a quint64 holds. It has to be rejected, not wrapped round to
        // 0.
        QTest::newRow("beyond 64 bits")
            << QByteArray("traffic up=18446744073709551616 down=2 up_rate=3 down_rate=4") << nothing;
        QTest::newRow("a word without =")
            << QByteArray("traffic up=1 down=2 up_rate=3 down_rate=4 oops") << nothing;
        QTest::newRow("keyword in another case")
            << QByteArray("Traffic up=1 down=2 up_rate=3 down_rate=4") << nothing;
        QTest::newRow("no answer without count") << QByteArray("no-answer") << nothing;
        // 4294967296 is 2^32 and would become 0 if it were cut to 32 bits.
        QTest::newRow("count beyond int") << QByteArray("no-answer count=4294967296") << nothing;
        // The length is given because of the zero byte: 8 for the keyword and blank, 2 for the
        // binary bytes and 4 for up=1. Without it the array would end at the zero.
        QTest::newRow("binary") << QByteArray("traffic \xff\x00up=1", 14) << nothing;
    }

    void parsesStatusLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(StatusLine, expected);
        QCOMPARE(describe(parseStatusLine(line)), describe(expected));
    }

    void formatsFigures_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << "0 B";
        QTest::newRow("bytes") << quint64(1023) << "1023 B";
        QTest::newRow("one kilobyte") << quint64(1024) << "1.0 KB";
        QTest::newRow("kilobytes") << quint64(12595) << "12.3 KB";
        // 1048575 / 1024 is 1023.999, which one decimal would show as 1024.0 KB, so the unit has
        // to move up after rounding.
        QTest::newRow("just under a megabyte, rounded up") << quint64(1048575) << "1.0 MB";
        QTest::newRow("megabytes") << quint64(1258291) << "1.2 MB";
        QTest::newRow("session") << quint64(37329305) << "35.6 MB";
        QTest::newRow("gigabytes") << quint64(5368709120ULL) << "5.0 GB";
        // 2^64 - 1 over 2^50 rounds to 16384.0. PB is the last unit, so the number may grow past
        // 1024 there.
        QTest::newRow("largest") << std::numeric_limits<quint64>::max() << "16384.0 PB";
    }

    void formatsFigures()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(bytesText(bytes), text);
    }

    void ratesAndSession()
    {
        // The session figure is up plus down: 30000000 + 7329305 = 37329305 bytes, or 35.6 MB. The
        // last two members are the rates and do not enter it.
        const Traffic traffic{30000000, 7329305, 12595, 1258291};
        QCOMPARE(rateText(traffic), QStringLiteral("↑ 12.3 KB/s ↓ 1.2 MB/s"));
        QCOMPARE(sessionText(traffic), QStringLiteral("本次 35.6 MB"));
        QCOMPARE(rateText({}), QStringLiteral("↑ 0 B/s ↓ 0 B/s"));
    }
};

QTEST_GUILESS_MAIN(TestLocalStatus)
#include "tst_local_status.moc"
