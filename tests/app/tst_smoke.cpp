#include "components/loader.h"
#include "pages/startup_page.h"
#include "pages/welcome_page.h"
#include "qml_fixture.h"
#include "rpc/errors.h"
#include "shell/chinese.h"

#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QQmlContext>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(PelarinPlugin)

using namespace pelarin;
using namespace pelarin::test;

namespace {
RouteTable withGallery()
{
    RouteTable routes = routesWithStandIns();
    routes.insert(QStringLiteral("/gallery"),
                  {QUrl(QStringLiteral("qrc:/test/qml/Gallery.qml")), [](PelarinApp& app) -> QObject* {
                       return new PageState(app, 0);
                   }});
    return routes;
}

// Pixels that differ from the most common colour.
int inkOf(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            ++counts[line[x] | 0xff000000u];
        }
    }
    int dominant = 0;
    for (int count : std::as_const(counts)) {
        dominant = std::max(dominant, count);
    }
    return image.width() * image.height() - dominant;
}
} // namespace

class TestSmoke : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        installChinese(*qGuiApp);
        QmlWarnings::install();
        QVERIFY(QDir().mkpath(QStringLiteral(PELARIN_SCREENSHOT_DIR)));
    }

    void cleanup()
    {
        const QStringList warnings = QmlWarnings::take();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void chineseFontIsThere()
    {
        const QFont font = QGuiApplication::font();
        QVERIFY2(QFontInfo(font).family().contains(QLatin1String("CJK")),
                 qPrintable(QFontInfo(font).family()));
        const QFontMetrics metrics(font);
        for (QChar c : QStringLiteral("免费账号快速注册登录帐号")) {
            QVERIFY(metrics.inFontUcs4(c.unicode()));
        }
    }

    void screen_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"startup", "welcome", "login", "forgot", "loading-dialog",
                                 "permission-dialog", "consent-dialog", "snack-bar", "components"}) {
            QTest::newRow(name) << QString::fromLatin1(name);
        }
    }

    void screen()
    {
        QFETCH(QString, name);
        const Os os = name == "consent-dialog"                                      ? Os::IOS
                      : name.startsWith("startup") || name.startsWith("permission") ? Os::Android
                                                                                    : Os::Linux;
        QmlShell s(os, withGallery(), {400, 720});
        QVERIFY(s.ready());
        // Owned by the application, so it outlives the window's views.
        auto* failed = new LoaderState(s.app, &s.app);

        if (name == "startup") {
            s.platform.answers = {PermissionStatus::limited}; // the spinner stays
            s.app.start();
        } else if (name == "permission-dialog") {
            s.platform.answers = {PermissionStatus::permanentlyDenied};
            s.app.start();
            QTRY_COMPARE(s.navigator().count(), 2);
        } else if (name == "consent-dialog") {
            s.app.start();
            QTRY_COMPARE(s.navigator().count(), 2);
        } else if (name == "components") {
            failed->setOperation([]() -> QCoro::Task<QVariant> {
                throw TransportError(QNetworkReply::TimeoutError, TransportError::Reason::ReceiveTimeout,
                                     QStringLiteral("127.0.0.1"));
                co_return QVariant();
            }());
            failed->setRetry([] {});
            s.open(QStringLiteral("/gallery"));
            const auto items = itemsUnder(s.topView());
            for (QQuickItem* item : items) {
                if (item->property("failed").isValid()) {
                    item->setProperty("failed", QVariant::fromValue(failed));
                }
            }
        } else {
            s.open(QStringLiteral("/welcome"));
            if (name == "loading-dialog") {
                s.service.script(QStringLiteral("/api/v1/users/udid"), Answer::hang());
                s.top<WelcomePageState>()->register_();
            }
            if (name == "login" || name == "forgot" || name == "snack-bar") {
                s.open(QStringLiteral("/login"));
            }
            if (name == "forgot") {
                s.open(QStringLiteral("/forgot"));
            }
            if (name == "snack-bar") {
                s.app.messenger().showNetworkError();
            }
        }
        // Entrances finished.
        QTRY_COMPARE(s.topView()->opacity(), 1.0);
        // A spinner may start as a dot: look again until something shows, for a while.
        QImage image;
        int ink = 0;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (image = s.window->grabWindow(), ink = inkOf(image)) >= 200,
            qPrintable(QStringLiteral("%1 looks blank (%2 pixels of ink)").arg(name).arg(ink)), 5000);
        QCOMPARE(image.size(), QSize(400, 720) * s.window->devicePixelRatio());
        const QString path =
            QDir(QStringLiteral(PELARIN_SCREENSHOT_DIR)).filePath(name + QStringLiteral(".png"));
        QVERIFY(image.save(path));
        qInfo("%s", qPrintable(path));
    }
};

QTEST_MAIN(TestSmoke)
#include "tst_smoke.moc"
