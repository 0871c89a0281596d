/*
 * Runs the client's upgrade path against a live service that offers a 300,000-byte installer with
 * a build number above the client's. Each test builds an Upgrade, which holds the service, the
 * application and a temporary folder that the environment points to. The first test goes from the
 * version check through the release and progress dialogs to the launched file, or to a refusal
 * when a byte was changed on the service. The second calls the signature check directly, with a
 * different key and with a different address.
 */
#include "app_fixture.h"
#include "live_service.h"
#include "upgrade/downloader.h"
#include "upgrade/installer_check.h"
#include "upgrade/version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

namespace {
// Shared by the configuration, the offset of the changed byte and the size check, which have to
// agree.
const qint64 installerSize = 300'000;

// Keeps the default configuration and replaces two fields of its release. Gives an empty array if
// the defaults cannot be read.
QByteArray releaseConfig()
{
    QFile defaults(QStringLiteral(PELARIN_DEVSERVICE_DEFAULTS));
    if (!defaults.open(QIODevice::ReadOnly)) {
        return {};
    }
    QJsonObject config = QJsonDocument::fromJson(defaults.readAll()).object();
    QJsonObject release = config.value("release").toObject();
    release.insert("code", 1'000'000); // above any build number of the client
    release.insert("installerSize", installerSize);
    config.insert("release", release);
    return QJsonDocument(config).toJson();
}

// The client's screens over the live service, checking installers with the
// build's public key, as the client on Linux does.
struct Upgrade {
    // Members are built in the order of their declaration, and app comes last because it takes
    // pointers to vpn, platform, channel and check.
    Upgrade()
        : live(releaseConfig())
        , platform(Os::Linux)
        , channel(Os::Linux, [] {})
        , vpn([this](Proxy::StateCallback callback) -> std::unique_ptr<Proxy> {
            return std::make_unique<ScriptedBackend>(std::move(callback));
        })
        , downloader(*live.client().jrpc)
        , check(downloader, releasePublicKey())
        , app({live.context(), &vpn, &platform, &channel, &check}, routesWithStandIns())
    {
        // Set once tmp exists and before a test creates a Version, whose installerFolder is
        // expected below this folder.
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        qputenv("XDG_CACHE_HOME", tmp.filePath(QStringLiteral("cache")).toLocal8Bit());
        QObject::connect(&app.messenger(), &Messenger::shown,
                         [this](const QString& text) { snacks << text; });
        Route* route = app.makeRoute(QStringLiteral("/plans"), {});
        app.navigator().push(route);
        page = qobject_cast<PageState*>(route->controller());
    }
    ~Upgrade()
    {
        // The variables belong to the whole process. Left set, they would point the next test at a
        // folder that is deleted with tmp.
        qunsetenv("TMPDIR");
        qunsetenv("XDG_CACHE_HOME");
    }

    // Null when there is no route or its controller is of another type, so a test can poll it both
    // for a dialog's arrival and for its departure.
    template <typename T> T* top()
    {
        Route* route = app.navigator().top();
        return route ? qobject_cast<T*>(route->controller()) : nullptr;
    }
    QString installerOnService()
    {
        return QFileInfo(live.service().databaseFile())
            .dir()
            .filePath(QStringLiteral("releases/pelarin-0.2.0.run"));
    }

    // Declared first and so destroyed last, after the members that may still use files in it.
    QTemporaryDir tmp;
    LiveService live;
    ScriptedPlatform platform;
    PlatformChannel channel;
    VpnProxy vpn;
    Downloader downloader;
    Ed25519Check check;
    PelarinApp app;
    PageState* page = nullptr;
    QStringList snacks;
};
} // namespace

class TestUpgradeLive : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void installerFromTheServiceIsCheckedAndOpened_data()
    {
        QTest::addColumn<bool>("tampered");
        QTest::newRow("as signed") << false;
        QTest::newRow("tampered on the service") << true;
    }

    void installerFromTheServiceIsCheckedAndOpened()
    {
        QFETCH(bool, tampered);
        Upgrade u;
        if (tampered) {
            QFile file(u.installerOnService());
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Offset 299,990 of 300,000: one byte is overwritten in place and the length stays the
            // same, so a size check alone would not notice. ReadWrite opens the file without
            // truncating it.
            QVERIFY(file.seek(installerSize - 10));
            QVERIFY(file.write("X", 1) == 1);
        }
        auto* version = new Version(u.app, u.page);
        version->checkVersion(true);
        QTRY_VERIFY(u.top<ReleaseDialogState>());
        ReleaseDialogState* dialog = u.top<ReleaseDialogState>();
        QCOMPARE(dialog->title(), QStringLiteral("新版本 v0.2.0"));
        QCOMPARE(dialog->upgradeText(), QStringLiteral("立即升级"));
        QCOMPARE(dialog->cancelText(), QStringLiteral("取消"));

        dialog->upgrade();
        // Read without a retry: the progress dialog has to be on top as soon as upgrade() returns.
        ProgressDialogState* progress = u.top<ProgressDialogState>();
        QVERIFY(progress);
        QList<double> fractions;
        QObject::connect(progress, &ProgressDialogState::changed,
                         [&fractions, progress] { fractions << progress->fraction(); });
        QTRY_VERIFY_WITH_TIMEOUT(!u.top<ProgressDialogState>(), 20000);
        QVERIFY(!fractions.isEmpty());
        QCOMPARE(fractions.last(), 1.0);
        // Equal neighbours are allowed: 0.2, 0.2, 1.0 passes, while 0.5, 0.4 does not.
        QVERIFY(std::is_sorted(fractions.cbegin(), fractions.cend()));

        const QString target = QDir(version->installerFolder).filePath(QStringLiteral("app.run"));
        QVERIFY(target.startsWith(u.tmp.path()));
        if (!tampered) {
            QCOMPARE(u.platform.launched, QList<QUrl>{QUrl::fromLocalFile(target)});
            QFile got(target);
            QVERIFY(got.open(QIODevice::ReadOnly));
            QFile served(u.installerOnService());
            QVERIFY(served.open(QIODevice::ReadOnly));
            QCOMPARE(got.size(), installerSize);
            QVERIFY(got.readAll() == served.readAll());
            QCOMPARE(u.snacks, QStringList());
        } else {
            QVERIFY(u.platform.launched.isEmpty());
            QVERIFY(!QFile::exists(target));
            QCOMPARE(u.snacks, QStringList{"安装包校验失败"});
        }
    }

    void anotherKeyRefusesTheInstaller()
    {
        Upgrade u;
        // 32 bytes is the length of an Ed25519 public key; the elements not listed are zero.
        unsigned char other[32] = {1, 2, 3};
        Ed25519Check stranger(u.downloader, QByteArray(reinterpret_cast<const char*>(other), 32));
        const QUrl source =
            u.live.service().baseUrl().resolved(QUrl(QStringLiteral("/releases/pelarin-0.2.0.run")));
        const QString copy = QDir(u.tmp.path()).filePath(QStringLiteral("copy.run"));
        QVERIFY(QFile::copy(u.installerOnService(), copy));
        // The control case: copy and address are good, so the refusal on the next line can only
        // come from the key.
        QVERIFY(await(u.check.verify(copy, source)));
        QVERIFY(!await(stranger.verify(copy, source)));
        // No signature at the address: refused.
        const QUrl unsigned_ =
            u.live.service().baseUrl().resolved(QUrl(QStringLiteral("/releases/other.run")));
        QVERIFY(!await(u.check.verify(copy, unsigned_)));
    }
};

QTEST_MAIN(TestUpgradeLive)
#include "tst_upgrade_live.moc"
