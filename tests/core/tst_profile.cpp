#include "proxy/profile.h"
#include "ssr_uri.h"

#include <QTest>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
// The prefix is six characters long; parse_data counts on that when it cuts it off with mid(6) or
// subtracts 6 from the text size.
QString link(const QByteArray& body)
{
    return QStringLiteral("ssr://") + QString::fromLatin1(b64(body));
}

// Six pieces joined by colons: server, port, protocol, method, obfs and the password in base64.
// The ending is left off so that rows can add a good or a bad one.
const QByteArray head = "h.example:8443:auth_sha1_v4:aes-128-ctr:http_simple:" + b64("secret");
} // namespace

class TestProfile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");

        // Bodies whose base64 length is 4n, 4n+2 and 4n+3 (padding restored); 4n+1 cannot be base64.
        const QByteArray body = head + "/?";
        // The body is 62 bytes, so the passes encode 63, 64, 65 and 66 bytes. The multiples of
        // three give rest 0; 64 and 65 give rests 2 and 3.
        for (int extra = 0; extra < 4; ++extra) {
            const QByteArray padded = body + QByteArray(extra, 'x') + "=";
            const QString text = link(padded);
            const int rest = int(text.size() - 6) % 4;
            QTest::addRow("base64 length 4n+%d", rest) << text << true;
        }
        // One 'x' brings the 62 bytes to 63, which encode to 84 characters; the extra A makes 85,
        // or 4 * 21 + 1.
        QByteArray whole = body;
        while (whole.size() % 3 != 0) {
            whole += 'x';
        }
        QTest::newRow("length 4n+1") << link(whole) + "A" << false; // 4n characters of base64, then one more
        QTest::newRow("padding already present")
            << QStringLiteral("ssr://") + QString::fromLatin1(body.toBase64(QByteArray::Base64UrlEncoding))
            << true;
        QTest::newRow("scheme in capitals") << "SSR://" + link(body).mid(6) << false;
        QTest::newRow("other scheme") << "ss://" + link(body).mid(6) << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("standard alphabet")
            << QStringLiteral("ssr://") + QString::fromLatin1(QByteArray("\xfb\xff/?").toBase64()) << false;
        QTest::newRow("seven pieces") << link("a:" + head + "/?") << false;
        QTest::newRow("five pieces") << link("8443:auth:aes:plain:" + b64("p") + "/?") << false;
        QTest::newRow("no slash") << link(head) << false;
        QTest::newRow("two slashes") << link(head + "/?a=b/c") << false;
        QTest::newRow("ends in a slash") << link(head + "/") << false;
        QTest::newRow("empty query") << link(head + "/?") << true;
        // The colons of the address split too: this body falls into eight pieces instead of six.
        QTest::newRow("IPv6 server") << link("::1:8443:origin:aes:plain:" + b64("p") + "/?") << false;
        QTest::newRow("password not base64") << link("h:1:origin:aes:plain:p!ss/?") << false;
        // The base64 is sound here; it is the decoded text that fails as a number.
        QTest::newRow("duration not a number") << link(head + "/?duration=" + b64("soon")) << false;
        QTest::newRow("parameter not base64") << link(head + "/?protoparam=%%%") << false;
        QTest::newRow("body not base64") << QStringLiteral("ssr://$$$$") << false;
        QTest::newRow("non-Latin-1 text") << QStringLiteral("ssr://中文中文") << false;
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(Profile::parse(text).has_value(), valid);
    }

    void fields()
    {
        // The parameters come in another order than the fields, and "remarks" has no field: it
        // must be passed over, not refused.
        const auto profile =
            Profile::parse(link(head + "/?obfsparam=" + b64("cdn.example") + "&protoparam=" + b64("32:abc") +
                                "&remarks=" + b64("ignored")));
        QVERIFY(profile);
        QCOMPARE(profile->server, QStringLiteral("h.example"));
        QCOMPARE(profile->port, QStringLiteral("8443"));
        QCOMPARE(profile->protocol, QStringLiteral("auth_sha1_v4"));
        QCOMPARE(profile->method, QStringLiteral("aes-128-ctr"));
        QCOMPARE(profile->obfs, QStringLiteral("http_simple"));
        QCOMPARE(profile->password, QStringLiteral("secret"));
        QCOMPARE(profile->protocolParam, QStringLiteral("32:abc"));
        QCOMPARE(profile->obfsParam, QStringLiteral("cdn.example"));
        QCOMPARE(profile->duration(), -1);

        // QCOMPARE treats a null and an empty QString as equal, so this accepts either for an
        // absent parameter.
        const auto bare = Profile::parse(link(head + "/?"));
        QCOMPARE(bare->protocolParam, QString());
        QCOMPARE(bare->obfsParam, QString());
    }

    void queryIsFormEncoded()
    {
        // Percent-escapes are undone before the base64 step; the last of repeated keys counts.
        const QByteArray escaped = QUrl::toPercentEncoding(QString::fromLatin1(b64("first")));
        const auto profile =
            Profile::parse(link(head + "/?obfsparam=" + escaped + "&obfsparam=" + b64("second")));
        QVERIFY(profile);
        QCOMPARE(profile->obfsParam, QStringLiteral("second"));
        // On its own the escaped value decodes, so "second" above won by its position and not
        // because the first value was unreadable.
        QCOMPARE(Profile::parse(link(head + "/?obfsparam=" + escaped))->obfsParam, QStringLiteral("first"));
    }

    void passwordIsOneCharacterPerByte()
    {
        // Read as UTF-8 these bytes would be malformed and turn into replacement characters. As
        // Latin-1 each byte keeps its value, so 0xff is still found at index 2.
        const QByteArray bytes("p\xe4\xff\x80w", 5);
        const auto profile = Profile::parse(link("h:1:origin:aes:plain:" + b64(bytes) + "/?"));
        QVERIFY(profile);
        QCOMPARE(profile->password.size(), 5);
        QCOMPARE(profile->password, QString::fromLatin1(bytes));
        QCOMPARE(profile->password.at(2).unicode(), 0xff);
    }

    void durationCountsDownFromTheParse_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QList<int>>("secondsAndExpected"); // pairs: elapsed seconds, duration
        QTest::newRow("absent") << QByteArray() << QList<int>{0, -1, 99999, -1};
        // Zero and negative durations count as no duration: -1, not 0, which is kept for one that
        // has run out.
        QTest::newRow("zero") << "duration=" + b64("0") << QList<int>{0, -1};
        QTest::newRow("negative") << "duration=" + b64("-30") << QList<int>{0, -1};
        QTest::newRow("30 s") << "duration=" + b64("30") << QList<int>{0, 30, 29, 1, 30, 0, 31, 0, 3600, 0};
        QTest::newRow("45 s") << "duration=" + b64("45") << QList<int>{30, 15, 60, 0};
    }

    void durationCountsDownFromTheParse()
    {
        QFETCH(QByteArray, query);
        QFETCH(QList<int>, secondsAndExpected);
        ManualClock clock;
        const auto profile = Profile::parse(link(head + "/?" + query), clock);
        QVERIFY(profile);
        int elapsed = 0;
        for (qsizetype i = 0; i < secondsAndExpected.size(); i += 2) {
            // The table holds times since the parse but advance() takes steps, so 0, 29, 30, 31,
            // 3600 become 0, 29, 1, 1, 3569. Times within a row must therefore not decrease.
            clock.advance(std::chrono::seconds(secondsAndExpected[i] - elapsed));
            elapsed = secondsAndExpected[i];
            QCOMPARE(profile->duration(), secondsAndExpected[i + 1]);
        }
        // Whole seconds only: 999 ms into the last second still counts it.
        ManualClock fine;
        // 29.001 s remain, and rounding that down would give 29; the expected 30 shows that a
        // second is taken off only once it has fully passed.
        const auto thirty = Profile::parse(link(head + "/?duration=" + b64("30")), fine);
        fine.advance(999ms);
        QCOMPARE(thirty->duration(), 30);
    }

    void passwordIsUrlSafeBase64WithoutPadding_data()
    {
        QTest::addColumn<QByteArray>("encoded"); // as written in the link
        QTest::addColumn<QString>("password");   // null: the link is refused
        QTest::newRow("two characters") << QByteArray("YQ") << "a";
        QTest::newRow("three characters") << QByteArray("YWI") << "ab";
        QTest::newRow("four characters") << QByteArray("YWJj") << "abc";
        // The characters stand for 63, 62 and 60: the bits 111111 111110 111100 give 0xff, 0xef
        // and two spare zero bits.
        QTest::newRow("URL-safe alphabet") << QByteArray("_-8") << QString::fromLatin1("\xff\xef", 2);
        // One character carries six bits, less than a byte, so no password can come of it.
        QTest::newRow("one character") << QByteArray("Y") << QString();
        QTest::newRow("standard alphabet") << QByteArray("+-8") << QString();
    }

    void passwordIsUrlSafeBase64WithoutPadding()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(QString, password);
        const auto profile = Profile::parse(link("h:1:origin:aes:plain:" + encoded + "/?"));
        // A refused row needs a null QString; an empty one would mean that an empty password is
        // expected.
        QCOMPARE(profile.has_value(), !password.isNull());
        if (profile) {
            QCOMPARE(profile->password, password);
        }
    }
};

QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
