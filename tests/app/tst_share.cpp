/*
 * Checks the share page, the button that leads to it and the QR code item. The page tests script
 * the share info, open the page over a signed-in home page and wait for its loader before they
 * look at requests, texts or the clipboard. The button test drives the hint's fades by hand, in
 * the role of the view. The QR test paints into an image and compares it with the code that the
 * qrcodegen library makes from the same text.
 */
#include "app_fixture.h"
#include "components/loader.h"
#include "components/qr_code.h"
#include "info/share_button.h"
#include "info/share_page.h"

#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <qrcodegen.hpp>

using namespace pelarin;
using namespace pelarin::test;

namespace {
const QString infoPath = QStringLiteral("/api/v1/share/info");
// The four fields the page hands on; infoCarriesTheAccountsOwnCode compares them one for one.
const QByteArray info =
    R"({"url":"https://get.pelarin.example/d","message":"来 Pelarin，一起畅游","description":"扫码下载客户端","rules":"每邀请一位好友，双方各得三天会员。"})";

// Opens the page by its route name from the home page and returns the state on top of the stack.
// The answer for infoPath has to be scripted before, as opening sends the request.
struct Screen : SignedIn {
    SharePageState* openShare()
    {
        home->pushNamed(QStringLiteral("/share"));
        return top<SharePageState>();
    }
};
} // namespace

class TestShare : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void infoCarriesTheAccountsOwnCode_data()
    {
        QTest::addColumn<QString>("code"); // null: the account has none
        QTest::newRow("with a code") << QStringLiteral("PX7Q2");
        QTest::newRow("without a code") << QString();
    }

    void infoCarriesTheAccountsOwnCode()
    {
        QFETCH(QString, code);
        Screen s;
        // Asks for null and not for empty: a null code stands for an account whose info is left
        // untouched.
        if (!code.isNull()) {
            await(s.t.user.updateUserInfo({{"inviteCode", code}}));
        }
        s.service.script(infoPath, Answer::result(info));
        SharePageState* share = s.openShare();
        QVERIFY(share);
        QTRY_COMPARE(share->loader()->status(), LoaderState::Status::Content);

        const QList<RecordedRequest> requests = s.requestsTo(infoPath);
        // Guards the index below and shows that opening the page asks once.
        QCOMPARE(requests.size(), 1);
        const QJsonObject params = QJsonDocument::fromJson(requests[0].body).object();
        // An account without a code sends an empty string. Leaving the parameter out would fail
        // here, as a missing key reads as undefined, which does not equal "".
        QCOMPARE(params.value("invite_code"), QJsonValue(code.isNull() ? QStringLiteral("") : code));
        QCOMPARE(params.value("app_name"), QJsonValue(s.t.config.appName()));
        QCOMPARE(share->inviteCode(), code.isNull() ? QString("") : code);
        QCOMPARE(share->info(), (QVariantMap{{"url", "https://get.pelarin.example/d"},
                                             {"message", "来 Pelarin，一起畅游"},
                                             {"description", "扫码下载客户端"},
                                             {"rules", "每邀请一位好友，双方各得三天会员。"}}));
        // The report is sent apart from the info request and may arrive later, so it is waited
        // for.
        QTRY_VERIFY(s.reports().contains(pv(17, 5)));
    }

    void bothCopyActionsSayCopied_data()
    {
        QTest::addColumn<bool>("message");
        QTest::addColumn<QString>("copied");
        QTest::newRow("the icon copies the code") << false << "PX7Q2";
        QTest::newRow("the button copies the message") << true << "来 Pelarin，一起畅游";
    }

    void bothCopyActionsSayCopied()
    {
        QFETCH(bool, message);
        QFETCH(QString, copied);
        Screen s;
        await(s.t.user.updateUserInfo({{"inviteCode", "PX7Q2"}}));
        s.service.script(infoPath, Answer::result(info));
        SharePageState* share = s.openShare();
        // The message comes with the service's answer, so copying has to wait for the content.
        QTRY_COMPARE(share->loader()->status(), LoaderState::Status::Content);
        if (message) {
            share->copyMessage();
        } else {
            share->copyCode();
        }
        QCOMPARE(s.platform.clipboard, copied);
        QCOMPARE(s.snacks, QStringList{"已复制"});
    }

    void failureShowsTheErrorViewWithRetry()
    {
        Screen s;
        s.service.script(infoPath, Answer::error(500, -500, "down"));
        SharePageState* share = s.openShare();
        QTRY_COMPARE(share->loader()->status(), LoaderState::Status::Error);
        QCOMPARE(share->loader()->errorText(), QStringLiteral("服务异常"));
        QVERIFY(share->loader()->canRetry());
        // The error view on the page already tells the user, so no snack bar may repeat it.
        QVERIFY(s.snacks.isEmpty());

        // Scripted before the retry, which then gets this answer. The count of 2 at the end is the
        // failed request plus the retried one.
        s.service.script(infoPath, Answer::result(info));
        share->loader()->retry();
        QTRY_COMPARE(share->loader()->status(), LoaderState::Status::Content);
        QCOMPARE(share->info().value("url").toString(), QStringLiteral("https://get.pelarin.example/d"));
        QCOMPARE(s.count(infoPath), 2);
    }

    void shareButtonOpensTheSharePageFromItsHost()
    {
        Screen s;
        // The answer does not arrive, so the page stays loading and the test looks at navigation
        // alone.
        s.service.script(infoPath, Answer::hang());
        ShareButtonState button(*s.home);
        button.open();
        QCOMPARE(s.stack(), (QStringList{"/home", "/share"}));
        QCOMPARE(s.navigator().top()->arguments(), QVariant(QVariantMap{{"_source", 5}}));
    }

    void hintDimsTwicePerTick()
    {
        Screen s;
        ShareButtonState button(*s.home);
        QList<double> targets;
        connect(&button, &ShareButtonState::hintOpacityChanged, this,
                [&] { targets << button.hintOpacity(); });
        // The view reports the end of every fade it was asked for, until it rests.
        const auto runTick = [&] {
            // Traced: the tick sets 0.5, then three ended fades set 1.0, 0.5 and 1.0. The fourth
            // changes nothing, so the loop returns 3 + 1 = 4. The limit of 10 turns a hint that
            // does not come to rest into -1 instead of an endless loop.
            button.tick();
            for (int fades = 0; fades < 10; ++fades) {
                const qsizetype before = targets.size();
                button.fadeEnded();
                if (targets.size() == before) {
                    return fades + 1;
                }
            }
            return -1;
        };
        QCOMPARE(runTick(), 4);
        QCOMPARE(targets, (QList<double>{0.5, 1.0, 0.5, 1.0}));
        // A second tick must run the same course, so the count of dims has to start again each
        // time.
        QCOMPARE(runTick(), 4);
        QCOMPARE(targets, (QList<double>{0.5, 1.0, 0.5, 1.0, 0.5, 1.0, 0.5, 1.0}));
        QCOMPARE(button.hintOpacity(), 1.0);
    }

    void qrCodeFillsTheItemWithoutAMargin()
    {
        const QByteArray text = "https://get.pelarin.example/d?c=PX7Q2";
        // The same library and the lowest error correction as the item should use; another level
        // could give other modules or another size.
        const auto expected = qrcodegen::QrCode::encodeText(text.constData(), qrcodegen::QrCode::Ecc::LOW);
        QrCode item;
        QSignalSpy changed(&item, &QrCode::textChanged);
        item.setText(QString::fromUtf8(text));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(item.modules(), expected.getSize());
        // The text is 37 bytes long, which makes a code of 29 modules a side, so a module is about
        // 3.79 pixels wide. A size that does not divide evenly is what would show gaps or blended
        // edges between modules.
        item.setSize(QSizeF(110, 110));

        QImage image(110, 110, QImage::Format_RGB32);
        // Red is in neither the code nor its background, so a spot left unpainted stands out in
        // the last loop.
        image.fill(Qt::red);
        QPainter painter(&image);
        item.paint(&painter);
        // Painting has to be finished before the pixels are read.
        painter.end();

        // A finder pattern starts in the very corner: no quiet margin.
        QCOMPARE(image.pixel(0, 0), qRgb(0, 0, 0));
        // Three corners only: a QR code has no finder pattern at the bottom right.
        QCOMPARE(image.pixel(109, 0), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(0, 109), qRgb(0, 0, 0));
        const int n = expected.getSize();
        const double side = 110.0 / n;
        int mismatches = 0;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                // Samples the middle of each module, away from rounded edges. With 29 modules,
                // module 0 is read at pixel 1 and module 28 at pixel 108.
                const QRgb pixel = image.pixel(int((x + 0.5) * side), int((y + 0.5) * side));
                const QRgb wanted = expected.getModule(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
                mismatches += pixel != wanted;
            }
        }
        QCOMPARE(mismatches, 0);
        // Every pixel is black or white.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                QVERIFY2(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255),
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            }
        }
    }
};

QTEST_MAIN(TestShare)
#include "tst_share.moc"
