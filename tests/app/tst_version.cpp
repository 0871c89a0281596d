/*
 * Runs the upgrade flow end to end against a scripted local service: a version check, the release
 * dialog, the installer download, its verification and the hand-over to the platform. Each flow
 * test builds a fresh Check, scripts the answers by request path, drives the dialogs as a user
 * would, and then reads what the fixture recorded: snack texts, launched addresses, checked files,
 * request counts and the route stack. Answers have to be scripted before the call that requests
 * them. Network results arrive through the event loop, so outcomes are polled with QTRY macros,
 * while effects expected at once are compared directly.
 */
#include "app_fixture.h"
#include "upgrade/version.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

// Lets an Answer travel in a QVariant, which addColumn and QFETCH need for the "reply" column. The
// macro has to stand outside any namespace and before that first use.
Q_DECLARE_METATYPE(pelarin::test::Answer)

using namespace pelarin;
using namespace pelarin::test;

namespace {
// Paths are the keys for scripting answers and for counting requests. The installer path is also
// appended to the service's own URL in release(), so the download comes back to the same scripted
// service.
const QString checkPath = QStringLiteral("/api/v1/system/check_version");
const QString installerPath = QStringLiteral("/releases/pelarin-0.2.0.run");
const QByteArray installer = QByteArray("#!/bin/sh\necho installed\n").repeated(40); // 1000 bytes

// Turns a short row text into a scripted reply, so data tables can stay plain strings. "drop" and
// the "error " prefix are tested first; any other text goes out unchanged as the JSON of the
// result, so "null" means a result of null.
Answer answer(const QString& kind)
{
    if (kind == "drop") {
        return Answer::drop();
    }
    if (kind.startsWith("error ")) {
        // The number starts after the six characters of "error ". "error -500" gives code -500,
        // and the call becomes error(500, -500, "refused").
        const int code = kind.mid(6).toInt();
        return Answer::error(-code, code, "refused");
    }
    return Answer::result(kind.toUtf8());
}

// The body goes out as raw bytes and not wrapped as a JSON result. A delay above zero holds the
// reply back, which leaves a test time to act during the download.
Answer file(const QByteArray& bytes, int delayMs = 0)
{
    return {200, bytes, "application/octet-stream", delayMs};
}

// Equals mode 0700. It is compared with modeOf(), which strips the "User" bits, so the comparison
// is exact: one extra bit for group or others makes it fail.
const QFileDevice::Permissions ownerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// The mode bits (owner, group, others): the "User" ones say what this user
// may do, which for root is everything.
QFileDevice::Permissions modeOf(const QString& path)
{
    return QFileInfo(path).permissions() &
           ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

// A version check of its own, the temporary and cache folders private to the test.
struct Check : AppFixture {
    // The order matters: both variables are set before Version is created, so its installer folder
    // falls inside tmp and not in the real cache. The token is awaited, so each test starts signed
    // in with "t5", and home must be open before it is passed to Version.
    Check()
    {
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        qputenv("XDG_CACHE_HOME", tmp.filePath(QStringLiteral("cache")).toLocal8Bit());
        QObject::connect(&app.messenger(), &Messenger::shown,
                         [this](const QString& text) { snacks << text; });
        await(t.user.setToken(5, QStringLiteral("t5")));
        home = open(QStringLiteral("/home"));
        version = new Version(app, home);
    }
    ~Check()
    {
        // The variables belong to the whole process, so they are cleared before the next Check is
        // built. This body runs before tmp is destroyed, so they do not outlast the folder they
        // point to.
        qunsetenv("TMPDIR");
        qunsetenv("XDG_CACHE_HOME");
    }

    // Builds the JSON of a release offer. An empty force leaves the member out altogether, which
    // is a different case from "false": type 0 with force "true" ends in "type":0,"force":true}.
    QString release(int type, const QString& force = QStringLiteral(""), const QString& name = "0.2.0") const
    {
        const QString uri = service.url().toString() + installerPath;
        // The four values go into one arg() call, which replaces all the markers in a single pass.
        // A percent sign inside the address is therefore not taken for a marker, as it could be
        // with chained calls.
        return QStringLiteral(R"({"name":"%1","description":"修复若干问题","uri":"%2","type":%3%4})")
            .arg(name, uri, QString::number(type), force.isEmpty() ? QString() : ",\"force\":" + force);
    }

    // Starts a manual check and runs the event loop until a release dialog is the top route, for
    // at most 5 seconds. It returns null on a timeout or when another route is on top, so callers
    // verify the pointer before using it.
    ReleaseDialogState* releaseDialog()
    {
        version->checkVersion(true);
        const auto shown = [this] {
            return navigator().top() ? qobject_cast<ReleaseDialogState*>(navigator().top()->controller())
                                     : nullptr;
        };
        (void)QTest::qWaitFor([&] { return shown() != nullptr; }, 5000); // the caller checks
        return shown();
    }

    // Looks at the top route as it is now, without waiting. Tests call it right after upgrade(),
    // which requires the progress dialog to be put up within that call. Null means that no route,
    // or one of another kind, is on top.
    ProgressDialogState* progress()
    {
        return navigator().top() ? qobject_cast<ProgressDialogState*>(navigator().top()->controller())
                                 : nullptr;
    }

    // What lies in the installer folder.
    QStringList tmpFiles() const
    {
        // Hidden and System widen the listing to dot files and dangling links, so a leftover under
        // an unexpected name is seen too. A folder that does not exist gives an empty list, the
        // same as an empty one.
        return QDir(version->installerFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    QString target() const { return QDir(version->installerFolder).filePath(QStringLiteral("app.run")); }
    // Where the installer went before: a fixed name in the shared temporary folder.
    QString oldTarget() const { return QDir(tmp.path()).filePath(QStringLiteral("app.run")); }

    QTemporaryDir tmp;
    PageState* home = nullptr;
    Version* version = nullptr;
    QStringList snacks;
};
} // namespace

// Qt Test runs each slot as a test, and a slot with a matching _data slot once per row. State is
// not carried from row to row, because the fixture or state object is a local of the test
// function.
class TestVersion : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoQuickChecksCallOnce()
    {
        Check c;
        c.service.script(checkPath, answer("null"));
        c.version->checkVersion(true);
        // No event loop runs between the two calls, so the second one meets a check that is still
        // in flight. It has to be absorbed: one request and one snack are expected, not two.
        c.version->checkVersion(true);
        QVERIFY(c.version->checking());
        QTRY_VERIFY(!c.version->checking());
        QCOMPARE(c.count(checkPath), 1);
        // The whole body is compared, so an additional member in the request would fail here as
        // well as a wrong build number.
        QCOMPARE(QJsonDocument::fromJson(c.requestsTo(checkPath)[0].body).object(),
                 (QJsonObject{{"code", c.t.config.buildNumber()}}));
        QCOMPARE(c.snacks, QStringList{"当前已经是最新版本"});
    }

    void outcomesWithoutRelease_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QStringList>("snacks");
        // Crosses four replies with both modes, giving eight rows. The outcome is the same in both
        // modes, but only a manual check tells the user about it; a silent one expects an empty
        // snack list.
        for (const bool manual : {false, true}) {
            const auto row = [manual](const char* name) -> QTestData& {
                // newRow copies the name, so it may point into a temporary string that is gone
                // after this statement.
                return QTest::newRow(
                    qPrintable(QString::fromLatin1(name) + (manual ? " manual" : " silent")));
            };
            const auto told = [manual](const char* text) {
                return manual ? QStringList{QString::fromUtf8(text)} : QStringList();
            };
            row("up to date") << "null" << manual << told("当前已经是最新版本");
            row("service error") << "error -500" << manual << told("服务异常，请稍候再试");
            row("login expired") << "error -401" << manual << told("服务异常，请稍候再试");
            row("no network") << "drop" << manual << told("网络异常，请检查网络或稍候再试");
        }
    }

    void outcomesWithoutRelease()
    {
        QFETCH(QString, reply);
        QFETCH(bool, manual);
        QFETCH(QStringList, snacks);
        Check c;
        c.service.script(checkPath, answer(reply));
        c.version->checkVersion(manual);
        // Both conditions are needed: checking() is false before a check starts as well as after
        // it ends, so the request count proves that one really ran.
        QTRY_VERIFY(c.count(checkPath) > 0 && !c.version->checking());
        QCOMPARE(c.snacks, snacks);
        QCOMPARE(c.stack(), QStringList{"/home"});
        QCOMPARE(c.t.user.token().value_or(QString()), QStringLiteral("t5")); // a -401 here signs nobody out
    }

    void disposedShowsNothing()
    {
        Check c;
        // The 100 ms delay keeps the answer outstanding while dispose() is called. Without
        // disposal this same reply to a manual check would show the "up to date" text, so an empty
        // list proves that dispose() silenced it.
        c.service.script(checkPath,
                         Answer{200, QByteArrayLiteral(R"({"result":null})"), "application/json", 100});
        c.version->checkVersion(true);
        c.version->dispose();
        // The check still has to end after disposal; a flag left standing would fail here.
        QTRY_VERIFY(!c.version->checking());
        QCOMPARE(c.snacks, QStringList());
    }

    // Type picks the upgrade button: 0 offers the installer, 1 and 2 offer the web page. Force
    // picks the other button: only "true" turns cancel into quit and makes the dialog mandatory,
    // while a missing member counts the same as false.
    void releaseDialog_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("force");
        QTest::addColumn<QString>("cancelText");
        QTest::addColumn<QString>("upgradeText");
        QTest::addColumn<bool>("mandatory");
        QTest::newRow("installer, no force member") << 0 << ""
                                                    << "取消"
                                                    << "立即升级" << false;
        QTest::newRow("installer, force false") << 0 << "false"
                                                << "取消"
                                                << "立即升级" << false;
        QTest::newRow("installer, mandatory") << 0 << "true"
                                              << "退出"
                                              << "立即升级" << true;
        QTest::newRow("web page") << 1 << ""
                                  << "取消"
                                  << "立即前往" << false;
        QTest::newRow("web page, mandatory") << 2 << "true"
                                             << "退出"
                                             << "立即前往" << true;
    }

    void releaseDialog()
    {
        QFETCH(int, type);
        QFETCH(QString, force);
        QFETCH(QString, cancelText);
        QFETCH(QString, upgradeText);
        QFETCH(bool, mandatory);
        Check c;
        c.service.script(checkPath, answer(c.release(type, force)));
        ReleaseDialogState* dialog = c.releaseDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), QStringLiteral("新版本 v0.2.0"));
        QCOMPARE(dialog->description(), QStringLiteral("修复若干问题"));
        QCOMPARE(dialog->cancelText(), cancelText);
        QCOMPARE(dialog->upgradeText(), upgradeText);
        const Route* route = c.navigator().top();
        // A mandatory release closes all the ways around the dialog: a click on the barrier, the
        // back option, and back() itself, which must return false.
        QCOMPARE(route->options().barrierDismissible, !mandatory);
        QCOMPARE(route->options().backDismissible, !mandatory);
        // For an optional release this call may close the dialog, so the dialog pointer is used
        // after it only in the mandatory branch.
        QCOMPARE(c.navigator().back(), !mandatory);

        if (mandatory) {
            // Cancelling a mandatory release ends the application instead of returning to the page
            // below. The stack of 2 is the home page plus the dialog.
            dialog->cancel();
            QTRY_COMPARE(c.terminations, 1);
            QCOMPARE(c.stack().size(), 2); // the dialog stays until the end
        }
    }

    void webPageOpensOutsideAndNeverDownloads()
    {
        Check c;
        c.service.script(checkPath, answer(c.release(1)));
        ReleaseDialogState* dialog = c.releaseDialog();
        QVERIFY(dialog);
        dialog->upgrade();
        QCOMPARE(c.platform.launched, QList<QUrl>{c.service.url().resolved(QUrl(installerPath))});
        QCOMPARE(c.stack().size(), 2); // the dialog stays open
        // There is no signal for something that does not happen, so the loop runs for 50 ms to
        // give a stray download the chance to reach the service before its requests are counted.
        QTest::qWait(50);
        QCOMPARE(c.count(installerPath), 0);
        QVERIFY(c.installerCheck.files.isEmpty());
    }

    // The release type asks for a web page in both rows, so the scheme alone decides. Neither
    // address may reach the platform.
    void releasePageOfAnotherSchemeIsNotOpened_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::newRow("a local file") << "file:///usr/bin/setup";
        QTest::newRow("a network share") << "smb://host/share/setup.run";
    }

    void releasePageOfAnotherSchemeIsNotOpened()
    {
        QFETCH(QString, uri);
        Check c;
        c.service.script(
            checkPath,
            answer(QStringLiteral(R"({"name":"0.2.0","description":"d","uri":"%1","type":1})").arg(uri)));
        ReleaseDialogState* dialog = c.releaseDialog();
        QVERIFY(dialog);
        // The expectation has to be registered before upgrade() logs the warning. It also works as
        // a check, since Qt Test fails the test if the message does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused to open an address of scheme"));
        dialog->upgrade();
        QVERIFY(c.platform.launched.isEmpty());
        QVERIFY(c.installerCheck.files.isEmpty());
    }

    void downloadedInstallerIsCheckedFirst_data()
    {
        QTest::addColumn<bool>("verified");
        QTest::newRow("good signature") << true;
        QTest::newRow("bad or missing signature") << false;
    }

    void downloadedInstallerIsCheckedFirst()
    {
        QFETCH(bool, verified);
        Check c;
        c.installerCheck.answer = verified;
        c.service.script(checkPath, answer(c.release(0)));
        c.service.script(installerPath, file(installer));
        ReleaseDialogState* dialog = c.releaseDialog();
        QVERIFY(dialog);
        dialog->upgrade();
        // A QPointer turns null when the dialog is deleted, which can happen as soon as the event
        // loop runs and the download completes.
        QPointer<ProgressDialogState> progress = c.progress();
        QVERIFY(progress);
        QCOMPARE(c.navigator().top()->options().barrierDismissible, false);
        QCOMPARE(c.navigator().top()->options().backDismissible, false);
        // The stack holds three routes while the progress dialog is up, so 2 means that it has
        // closed and the release dialog is still there.
        QTRY_COMPARE(c.stack().size(), 2); // closed once the installer was handed on
        QVERIFY(!c.progress());

        QCOMPARE(c.installerCheck.files, QStringList{c.target()});
        // The checker is given the address the file came from as well as its path, once each.
        QCOMPARE(c.installerCheck.sources, QList<QUrl>{c.service.url().resolved(QUrl(installerPath))});
        if (verified) {
            QCOMPARE(c.platform.launched, QList<QUrl>{QUrl::fromLocalFile(c.target())});
            QCOMPARE(c.tmpFiles(), QStringList{"app.run"});
            QFile kept(c.target());
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), installer);
            // In the user's cache folder, which only the user may enter, and read-only.
            QVERIFY(c.target().startsWith(c.tmp.filePath("cache") + '/'));
            QCOMPARE(modeOf(c.version->installerFolder), ownerOnly);
            QCOMPARE(modeOf(c.target()), QFileDevice::ReadOwner);
            QCOMPARE(c.version->downloadedFile(), c.target());
            QCOMPARE(c.snacks, QStringList());
        } else {
            // A refused file must be gone from the folder and forgotten by downloadedFile(), so
            // that a later upgrade cannot reuse it.
            QVERIFY(c.platform.launched.isEmpty());
            QCOMPARE(c.tmpFiles(), QStringList());
            QCOMPARE(c.version->downloadedFile(), std::nullopt);
            QCOMPARE(c.snacks, QStringList{"安装包校验失败"});
        }
    }

    // In the first three rows the obstacle is left aside, replaced or corrected and the upgrade
    // goes through. A link in place of the folder itself is refused, because files written through
    // it would land somewhere else.
    void plantedLinksChangeNothing_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("opened");
        QTest::newRow("a link at the old temporary name") << "old name" << true;
        QTest::newRow("a link at the name in the folder") << "in folder" << true;
        QTest::newRow("a folder open to others") << "open folder" << true;
        QTest::newRow("a link in place of the folder") << "folder link" << false;
    }

    // What another user could put in the way before the download: the file
    // it points to keeps its bytes, and nothing is opened but the file checked.
    void plantedLinksChangeNothing()
    {
        QFETCH(QString, planted);
        QFETCH(bool, opened);
        Check c;
        const QString victim = c.tmp.filePath("victim");
        QFile mine(victim);
        // The four bytes "mine" are the marker read back at the end; a download written through a
        // link would have replaced them.
        QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("mine") == 4);
        mine.close();
        const QString elsewhere = c.tmp.filePath("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        const QString folder = c.version->installerFolder;
        if (planted == "old name") {
            QVERIFY(QFile::link(victim, c.oldTarget()));
        } else if (planted == "in folder") {
            QVERIFY(QDir().mkpath(folder));
            // The link has the exact name of the download. Writing through it would change the
            // victim, so the installer has to take over the name as a regular file, which the
            // isSymLink check confirms.
            QVERIFY(QFile::link(victim, c.target()));
        } else if (planted == "open folder") {
            QVERIFY(QDir().mkpath(folder));
            // Gives mode 0707. An existing folder must therefore be tightened to 0700, not merely
            // accepted because it is there.
            QVERIFY(QFile::setPermissions(folder, ownerOnly | QFileDevice::ReadOther |
                                                      QFileDevice::WriteOther | QFileDevice::ExeOther));
        } else {
            // Only the parent is created, since the folder's own name must still be free for the
            // link.
            QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
            QVERIFY(QFile::link(elsewhere, folder));
        }
        c.service.script(checkPath, answer(c.release(0)));
        c.service.script(installerPath, file(installer));
        ReleaseDialogState* dialog = c.releaseDialog();
        QVERIFY(dialog);
        dialog->upgrade();
        QPointer<ProgressDialogState> progress = c.progress();
        QVERIFY(progress);
        if (opened) {
            QTRY_COMPARE(c.platform.launched, QList<QUrl>{QUrl::fromLocalFile(c.target())});
            QCOMPARE(c.installerCheck.files, QStringList{c.target()});
            QVERIFY(!QFileInfo(c.target()).isSymLink());
            QCOMPARE(modeOf(folder), ownerOnly);
        } else {
            // The attempt ends as a failed download, before the checker or the platform is called.
            // The linked folder must remain empty, hidden entries included.
            QTRY_COMPARE(progress->phase(), ProgressDialogState::Phase::Failed);
            QVERIFY(c.installerCheck.files.isEmpty());
            QVERIFY(c.platform.launched.isEmpty());
            QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList());
        }
        QFile untouched(victim);
        QVERIFY(untouched.open(QIODevice::ReadOnly));
        QCOMPARE(untouched.readAll(), QByteArray("mine"));
        if (planted == "old name") {
            // The name in the shared temporary folder is no longer used, so the link there must
            // survive with its target unchanged.
            QCOMPARE(QFileInfo(c.oldTarget()).symLinkTarget(), victim);
        }
    }

    // Another file put under the installer's name while it is checked is not opened.
    void swappedWhileCheckedIsNotOpened()
    {
        Check c;
        // Runs during the check, with the path being checked. The replacement has the same bytes
        // and the same read-only mode, so comparing content or permissions afterwards would not
        // reveal it; the file itself has to be recognised as a different one.
        c.installerCheck.meanwhile = [](const QString& checked) {
            const QString other = checked + ".other";
            QFile swap(other);
            if (swap.open(QIODevice::WriteOnly) && swap.write(installer) == installer.size()) {
                swap.close();
                QFile::setPermissions(other, QFileDevice::ReadOwner);
                // std::rename replaces an existing name in one step on the platform this relies
                // on, while QFile::rename refuses when the target exists.
                std::rename(QFile::encodeName(other).constData(), QFile::encodeName(checked).constData());
            }
        };
        c.service.script(checkPath, answer(c.release(0)));
        c.service.script(installerPath, file(installer));
        ReleaseDialogState* dialog = c.releaseDialog();
        QVERIFY(dialog);
        dialog->upgrade();
        // The text is the same as for a failed verification. The swapped-in file is removed as
        // well, which the empty folder below shows.
        QTRY_COMPARE(c.snacks, QStringList{"安装包校验失败"});
        QCOMPARE(c.installerCheck.files, QStringList{c.target()});
        QVERIFY(c.platform.launched.isEmpty());
        QCOMPARE(c.tmpFiles(), QStringList());
        QCOMPARE(c.version->downloadedFile(), std::nullopt);
    }

    void completedDownloadIsReusedUntilTheNextCheck()
    {
        Check c;
        c.service.script(checkPath, answer(c.release(0)));
        c.service.script(installerPath, file(installer));
        ReleaseDialogState* dialog = c.releaseDialog();
        QVERIFY(dialog);
        dialog->upgrade();
        QTRY_COMPARE(c.platform.launched.size(), 1);
        // Launching comes before the progress dialog has necessarily closed, so its end is awaited
        // before the second upgrade.
        QTRY_VERIFY(!c.progress());
        dialog->upgrade();
        QTRY_COMPARE(c.platform.launched.size(), 2);
        QCOMPARE(c.count(installerPath), 1);        // no second download
        QCOMPARE(c.installerCheck.files.size(), 2); // checked again before opening
        QVERIFY(!c.progress());

        // The next check deletes it.
        c.version->checkVersion(true);
        QVERIFY(!QFile::exists(c.target()));
        QCOMPARE(c.version->downloadedFile(), std::nullopt);
    }

    void cancelStopsTheDownloadAndLeavesNothing()
    {
        Check c;
        c.service.script(checkPath, answer(c.release(0)));
        // The 3 second delay keeps the download pending throughout, because the test presses
        // cancel and finishes its 200 ms wait well before the reply is due.
        c.service.script(installerPath, file(installer, 3000));
        ReleaseDialogState* dialog = c.releaseDialog();
        QVERIFY(dialog);
        dialog->upgrade();
        QPointer<ProgressDialogState> progress = c.progress();
        QVERIFY(progress);
        QCOMPARE(progress->title(), QStringLiteral("正在下载"));
        QCOMPARE(progress->buttonText(), QStringLiteral("取消"));
        // Waits until the request has reached the service, so that cancel interrupts a running
        // download and not one that has yet to start.
        QTRY_COMPARE(c.count(installerPath), 1);
        progress->press();
        QCOMPARE(c.stack().size(), 2);
        QVERIFY(qobject_cast<ReleaseDialogState*>(c.navigator().top()->controller()));
        // Gives late cleanup, or a mistaken continuation, time to happen before the folder and the
        // records are examined.
        QTest::qWait(200);
        QCOMPARE(c.tmpFiles(), QStringList());
        QVERIFY(c.installerCheck.files.isEmpty());
        QVERIFY(c.platform.launched.isEmpty());
        QCOMPARE(c.version->downloadedFile(), std::nullopt);
    }

    // Covers a complete HTTP reply with an error status and a broken connection. The 404 has a
    // body, which must not be kept as if it were the installer.
    void failedDownloadKeepsTheDialogForARetry_data()
    {
        QTest::addColumn<Answer>("reply");
        QTest::newRow("not found") << Answer{404, "no such file", "text/plain"};
        QTest::newRow("connection dropped") << Answer::drop();
    }

    void failedDownloadKeepsTheDialogForARetry()
    {
        QFETCH(Answer, reply);
        Check c;
        c.service.script(checkPath, answer(c.release(0)));
        c.service.script(installerPath, reply);
        ReleaseDialogState* dialog = c.releaseDialog();
        QVERIFY(dialog);
        dialog->upgrade();
        QPointer<ProgressDialogState> progress = c.progress();
        QTRY_COMPARE(progress->phase(), ProgressDialogState::Phase::Failed);
        QCOMPARE(progress->title(), QStringLiteral("下载失败"));
        QCOMPARE(progress->buttonText(), QStringLiteral("关闭"));
        // Partial data is already gone when the failure is shown, not only after the button is
        // pressed.
        QCOMPARE(c.tmpFiles(), QStringList());
        // After a failure the button just closes the progress dialog. The release dialog beneath
        // it is then on top again, from where the upgrade can be retried.
        progress->press();
        QVERIFY(!c.progress());
        QCOMPARE(c.stack().size(), 2);
        QVERIFY(c.platform.launched.isEmpty());
    }

    // The percentage is cut, not rounded: 999 of 1000 is 99.9 and shows 99%. 29 of 100 guards
    // against floating point, where 0.29 * 100 falls just under 29 and would be cut to 28. A total
    // of 0 must give 0% and not a division by zero.
    void progressTexts_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("end"); // "", "done" or "failed"
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("percent");
        QTest::newRow("before any report") << qint64(0) << qint64(0) << ""
                                           << "正在下载"
                                           << "0%";
        QTest::newRow("999 of 1000") << qint64(999) << qint64(1000) << ""
                                     << "正在下载"
                                     << "99%";
        QTest::newRow("29 of 100, no rounding down below") << qint64(29) << qint64(100) << ""
                                                           << "正在下载"
                                                           << "29%";
        // Finishing shows 100% even though the last report was 999 of 1000, while failing keeps
        // the last value: 512 of 1024 stays at 50%.
        QTest::newRow("complete") << qint64(999) << qint64(1000) << "done"
                                  << "下载完成"
                                  << "100%";
        QTest::newRow("failed keeps the percentage") << qint64(512) << qint64(1024) << "failed"
                                                     << "下载失败"
                                                     << "50%";
    }

    void progressTexts()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, end);
        QFETCH(QString, title);
        QFETCH(QString, percent);
        // The state works without a Version, a navigator or a download, so the texts can be tested
        // by calling its methods directly.
        ProgressDialogState state(nullptr);
        state.report(received, total);
        if (end == "done") {
            state.finish();
        } else if (end == "failed") {
            state.fail();
        }
        QCOMPARE(state.title(), title);
        QCOMPARE(state.percentText(), percent);
    }

    // Windows and Android fix the extension whatever the address says, so setup.msi becomes
    // app.exe. Elsewhere it is taken from the last path segment: pelarin.tar.gz gives "gz", the
    // ".exe" in the query is ignored, and the dot in the "v1.2" directory does not count for
    // "latest".
    void targetFile_data()
    {
        QTest::addColumn<Os>("os");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("name");
        QTest::newRow("windows") << Os::Windows << "https://a.example/get/setup.msi"
                                 << "app.exe";
        QTest::newRow("android") << Os::Android << "https://a.example/get/x.bin"
                                 << "app.apk";
        QTest::newRow("macos keeps the extension") << Os::MacOS << "https://a.example/get/Pelarin.dmg"
                                                   << "app.dmg";
        QTest::newRow("last dot of the last segment")
            << Os::Linux << "https://a.example/v1.2/pelarin.tar.gz?x=1.exe"
            << "app.gz";
        QTest::newRow("no dot, no extension") << Os::Linux << "https://a.example/v1.2/latest"
                                              << "app";
    }

    void targetFile()
    {
        QFETCH(Os, os);
        QFETCH(QString, uri);
        QFETCH(QString, name);
        // The system is passed in as an argument, so one run covers the naming rules of all the
        // listed platforms. Only a path is computed here; the folder and the addresses need not
        // exist.
        const QString path = Version::targetFile(os, QUrl(uri), "/home/u/.cache/p/installer");
        QCOMPARE(QFileInfo(path).absolutePath(), QStringLiteral("/home/u/.cache/p/installer"));
        QCOMPARE(QFileInfo(path).fileName(), name);
    }
};

// Supplies main() with an application object, which the event loop and the polling macros depend
// on. The moc include follows because a Q_OBJECT class defined in a source file needs its
// generated code compiled in the same unit.
QTEST_MAIN(TestVersion)
#include "tst_version.moc"
