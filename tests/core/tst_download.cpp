/*
 * Tests the way of an installer from the download through its private folder and sealing to the
 * signature checks, with a local fake service in place of the release server and fake programs in
 * place of the macOS tools. Each download or check is a coroutine that await runs to its end;
 * failureOf turns what a download throws into a value the test can classify. Answers have to be
 * scripted on the service before the request is started. Signatures are real ones made with
 * libsodium, so initTestCase has to initialise that library before any key is made.
 */
#include "fake_programs.h"
#include "fake_service.h"
#include "rpc/errors.h"
#include "run_task.h"
#include "test_context.h"
#include "upgrade/downloader.h"
#include "upgrade/installer_check.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>
#include <sodium.h>
#include <unistd.h>

using namespace pelarin;
using namespace pelarin::test;

namespace {
const QByteArray payload = QByteArray("installer bytes ").repeated(4096); // 64 KiB

// Every object holds a newly generated Ed25519 pair, so a signature made with one does not verify
// with the public key of another.
struct KeyPair {
    KeyPair()
    {
        // libsodium writes straight into these buffers, so they need their full size before the
        // call.
        publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        secretKey.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
    }
    // The detached pre-hashed signature the release tooling makes.
    QByteArray sign(const QByteArray& data) const
    {
        // The multi-part calls sign a hash of the data (Ed25519ph). crypto_sign_detached over the
        // same bytes gives a different signature, so the two kinds cannot be mixed.
        crypto_sign_state state;
        crypto_sign_init(&state);
        crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(data.constData()),
                           static_cast<unsigned long long>(data.size()));
        // The length is fixed, so the buffer is sized up front and the length output is passed as
        // nullptr.
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_final_create(&state, reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                                 reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return signature;
    }
    QByteArray publicKey;
    QByteArray secretKey;
};

// The name is fixed, so a second call for the same folder overwrites the first file. The file is
// closed when the function returns, so the bytes are written out before a caller reads them.
QString write(const QTemporaryDir& dir, const QByteArray& data)
{
    const QString path = dir.filePath(QStringLiteral("installer.run"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(data);
    return path;
}

// The mode bits (owner, group, others): the "User" ones say what this user
// may do, which for root is everything.
QFileDevice::Permissions modeOf(const QString& path)
{
    return QFileInfo(path).permissions() &
           ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

// Returns a null pointer when the task finishes, which lets a test write !error for success. The
// exception is kept as a pointer because classifyError takes it in that form.
std::exception_ptr failureOf(QCoro::Task<> task)
{
    try {
        await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}
} // namespace

class TestDownload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // sodium_init returns 1 when the library was already initialised and -1 on failure, so 0 and 1
    // are both accepted.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void downloadsWhatArrivedWhole_data()
    {
        QTest::addColumn<QString>("how");
        // "transport" stands for a transfer that broke off, "download" for an answer that was
        // refused. The test maps the two to different error kinds.
        QTest::addColumn<QString>("failure"); // empty: the file is there
        QTest::newRow("direct") << "direct"
                                << "";
        QTest::newRow("redirect to https") << "https"
                                           << "";
        QTest::newRow("redirect to http refused") << "http"
                                                  << "download";
        QTest::newRow("not found") << "404"
                                   << "download";
        QTest::newRow("connection dropped") << "drop"
                                            << "transport";
        QTest::newRow("fewer bytes than announced") << "short"
                                                    << "transport";
    }

    void downloadsWhatArrivedWhole()
    {
        QFETCH(QString, how);
        QFETCH(QString, failure);
        FakeService service;
        // Target of the redirect to plain HTTP. It counts its connections, which shows whether the
        // downloader only reported an error or really stayed away.
        SilentServer plain;
        TestContext t(service.url());
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("app.run"));
        QFile old(target); // an earlier file is replaced, or kept on failure
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();

        const QString path = QStringLiteral("/releases/app.run");
        // Scripted in every row, though only the redirect to https leads there.
        service.script(QStringLiteral("/moved/app.run"), {200, payload, "application/octet-stream"});
        if (how == "direct") {
            service.script(path, {200, payload, "application/octet-stream"});
        } else if (how == "https") {
            service.script(path, Answer::redirect(302, service.url().resolved(QUrl("/moved/app.run"))));
        } else if (how == "http") {
            QUrl to = plain.url();
            // The host and port remain those of the silent server, so a downloader that followed
            // the redirect would connect to it and be counted.
            to.setScheme(QStringLiteral("http"));
            service.script(path, Answer::redirect(302, to));
        } else if (how == "404") {
            service.script(path, {404, "missing", "text/plain"});
        } else if (how == "short") {
            service.script(path, Answer::truncated(payload));
        } else {
            service.script(path, Answer::drop());
        }

        Downloader downloader(*t.jrpc);
        QList<std::pair<qint64, qint64>> reports;
        const auto error = failureOf(downloader.download(service.url().resolved(QUrl(path)), target,
                                                         [&reports](qint64 received, qint64 total) {
                                                             reports.append({received, total});
                                                         }));
        QFile result(target);
        QVERIFY(result.open(QIODevice::ReadOnly));
        if (failure.isEmpty()) {
            QVERIFY(!error);
            QVERIFY(result.readAll() == payload);
            QVERIFY(!reports.isEmpty());
            // The last report must show the end of the transfer, with both numbers at the full
            // 65536 bytes.
            QCOMPARE(reports.last(), (std::pair<qint64, qint64>{payload.size(), payload.size()}));
        } else {
            QVERIFY(error);
            // A refused redirect and a 404 are Other; a dropped connection and a body shorter than
            // announced are Transport.
            QCOMPARE(classifyError(error), failure == "transport" ? ErrorKind::Transport : ErrorKind::Other);
            // The old content is still there after a failure, so the target must not be emptied or
            // overwritten before the new file is complete.
            QCOMPARE(result.readAll(), QByteArray("old"));
            QCOMPARE(plain.connections(), 0); // never asked over plain HTTP
        }
        // Nothing half-written beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"app.run"});
    }

    // A link planted at the target is replaced by the file; what it points to is untouched.
    void aLinkAtTheTargetIsReplacedNotFollowed()
    {
        FakeService service;
        TestContext t(service.url());
        QTemporaryDir dir;
        const QString victim = dir.filePath(QStringLiteral("victim"));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("mine") == 4);
        file.close();
        const QString target = dir.filePath(QStringLiteral("app.run"));
        // The target name now leads to victim, so simply opening it for writing would overwrite
        // that file.
        QVERIFY(QFile::link(victim, target));
        service.script(QStringLiteral("/releases/app.run"), {200, payload, "application/octet-stream"});
        Downloader downloader(*t.jrpc);
        QVERIFY(!failureOf(downloader.download(service.url().resolved(QUrl("/releases/app.run")), target)));
        // Asked of the name itself: reading through a link that was still there would give the
        // right bytes as well, so the content check below is not enough.
        QVERIFY(!QFileInfo(target).isSymLink());
        QFile result(target);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QVERIFY(result.readAll() == payload);
        QFile untouched(victim);
        QVERIFY(untouched.open(QIODevice::ReadOnly));
        QCOMPARE(untouched.readAll(), QByteArray("mine"));
    }

    void privateFolder_data()
    {
        // The state of the folder before the call: absent, present with rights for others, or
        // replaced by a link to another folder.
        QTest::addColumn<QString>("before"); // "none", "open" (0755), "link"
        QTest::addColumn<bool>("usable");
        QTest::newRow("made") << "none" << true;
        QTest::newRow("open to others: closed") << "open" << true;
        QTest::newRow("a link in its place") << "link" << false;
    }

    void privateFolder()
    {
        QFETCH(QString, before);
        QFETCH(bool, usable);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("cache/installer"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        if (before == "open") {
            QVERIFY(QDir().mkpath(folder));
            // The folder exists, but others may list and enter it. Creating folders alone would
            // leave this as it is, so the call has to tighten the mode too.
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
        } else if (before == "link") {
            // Only the parent is made, which leaves the folder's own name free for the link.
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("cache"))));
            QVERIFY(QFile::link(elsewhere, folder));
        }
        QCOMPARE(preparePrivateFolder(folder), usable);
        if (usable) {
            const QFileInfo info(folder);
            QVERIFY(info.isDir() && !info.isSymLink());
            // Exactly the owner's three rights, 0700; any bit left for group or others fails.
            QCOMPARE(modeOf(folder),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        } else {
            // On refusal the link is left where it was and is neither removed nor replaced by a
            // folder.
            QVERIFY(QFileInfo(folder).isSymLink());
        }
    }

    void sealedInstallers_data()
    {
        QTest::addColumn<QString>("kind"); // "file", "link", "hard link"
        QTest::addColumn<bool>("sealed");
        QTest::newRow("a file of ours") << "file" << true;
        QTest::newRow("a link to one") << "link" << false;
        QTest::newRow("a file linked twice") << "hard link" << false;
    }

    // Only a regular file linked once is made read-only and recognised again.
    void sealedInstallers()
    {
        QFETCH(QString, kind);
        QFETCH(bool, sealed);
        QTemporaryDir dir;
        const QString real = write(dir, payload);
        QString path = real;
        if (kind == "link") {
            path = dir.filePath(QStringLiteral("link.run"));
            QVERIFY(QFile::link(real, path));
        } else if (kind == "hard link") {
            // The path under test is still a plain regular file; only its link count has gone up
            // to 2. The second name could be used to reach the same content, so one link is
            // required.
            QVERIFY(::link(QFile::encodeName(real).constData(),
                           QFile::encodeName(dir.filePath(QStringLiteral("second.run"))).constData()) == 0);
        }
        const std::optional<InstallerIdentity> identity = sealInstaller(path);
        QCOMPARE(identity.has_value(), sealed);
        if (!sealed) {
            // The later lookup has to refuse these as well, not only the sealing.
            QVERIFY(!sealedInstaller(path));
            return;
        }
        QCOMPARE(identity->size, payload.size());
        // Read permission for the owner and nothing else, 0400.
        QCOMPARE(modeOf(path), QFileDevice::ReadOwner);
        QCOMPARE(sealedInstaller(path), identity);
        // Another file put under the name, even with the same bytes, is not the one sealed.
        const QString other = dir.filePath(QStringLiteral("other.run"));
        QFile copy(other);
        QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(payload) == payload.size());
        copy.close();
        // The replacement gets the same size, bytes and mode as the sealed file, so none of these
        // can tell the two apart.
        QVERIFY(QFile::setPermissions(other, QFileDevice::ReadOwner));
        // rename puts the new file under the name in one step, and it still has a single link
        // afterwards.
        QVERIFY(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
        // The replacement looks sealed when taken alone. Only comparing with the identity returned
        // by sealInstaller reveals the swap, so callers have to keep that value.
        QVERIFY(sealedInstaller(path));
        QVERIFY(sealedInstaller(path) != identity);
    }

    // Quitting during a download: the downloader and its network access go
    // first, the progress dialog's cancel and the suspended download after it.
    void cancelAfterTheDownloaderIsGone()
    {
        FakeService service;
        TestContext t(service.url());
        QTemporaryDir dir;
        const QString path = QStringLiteral("/releases/app.run");
        service.script(path, Answer::hang());
        // Shared, so the test still holds it after the downloader is gone.
        auto cancel = std::make_shared<DownloadCancel>();
        auto downloader = std::make_unique<Downloader>(*t.jrpc);
        // An optional lets the suspended task be destroyed at a chosen point, before the end of
        // the scope.
        std::optional<QCoro::Task<>> download;
        download.emplace(downloader->download(service.url().resolved(QUrl(path)),
                                              dir.filePath(QStringLiteral("app.run")), {}, cancel));
        // Waits until the request has reached the service, which never answers it. Without this
        // the downloader could be destroyed before the download was under way, and the order below
        // would prove nothing.
        QTRY_COMPARE(service.count(path), 1);
        // The order is the point of the test: neither cancel() nor destroying the task may touch
        // the downloader any more.
        downloader.reset();
        cancel->cancel();
        download.reset();
        QVERIFY(cancel->cancelled());
    }

    void fileSignature_data()
    {
        // What is altered after signing; empty means nothing.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("good");
        QTest::newRow("as signed") << "" << true;
        QTest::newRow("one byte changed") << "tamper" << false;
        QTest::newRow("a byte more") << "append" << false;
        QTest::newRow("another key") << "key" << false;
        QTest::newRow("short signature") << "short" << false;
        QTest::newRow("no file") << "missing" << false;
        QTest::newRow("a link to the signed file") << "link" << false;
    }

    void fileSignature()
    {
        QFETCH(QString, change);
        QFETCH(bool, good);
        const KeyPair keys;
        const KeyPair other;
        QByteArray data = payload;
        // Made before any change, so in every row the signature belongs to the unaltered payload.
        QByteArray signature = keys.sign(data);
        QByteArray publicKey = keys.publicKey;
        if (change == "tamper") {
            // Flips the lowest bit of one byte and leaves the length alone, so a check of the size
            // would not notice.
            data[1000] = char(data[1000] ^ 1);
        } else if (change == "append") {
            data.append('\n');
        } else if (change == "key") {
            publicKey = other.publicKey;
        } else if (change == "short") {
            // One byte less than crypto_sign_BYTES. The verifier has to check the length, since
            // libsodium would read a full signature from the buffer.
            signature.chop(1);
        }
        QTemporaryDir dir;
        QString file = write(dir, data);
        if (change == "missing") {
            QFile::remove(file);
        } else if (change == "link") {
            const QString link = dir.filePath(QStringLiteral("link.run"));
            QVERIFY(QFile::link(file, link));
            // The linked file carries a valid signature, so this row is refused for being a link
            // and nothing else.
            file = link;
        }
        // Every bad case, the missing file included, has to come back as false; an exception would
        // fail the test.
        QCOMPARE(await(Ed25519Check::verifyFile(file, signature, publicKey)), good);
    }

    void signatureComesFromTheInstallersAddress_data()
    {
        QTest::addColumn<QString>("served");
        QTest::addColumn<bool>("good");
        QTest::newRow("signature beside it") << "good" << true;
        QTest::newRow("no signature") << "404" << false;
        QTest::newRow("signature with a byte more") << "long" << false;
    }

    void signatureComesFromTheInstallersAddress()
    {
        QFETCH(QString, served);
        QFETCH(bool, good);
        const KeyPair keys;
        FakeService service;
        TestContext t(service.url());
        // Only the installer's address is passed to the check, which has to find the signature by
        // adding .sig to it.
        const QString path = QStringLiteral("/releases/app.run.sig");
        QByteArray signature = keys.sign(payload);
        if (served == "404") {
            service.script(path, {404, "missing", "text/plain"});
        } else {
            // The long answer begins with a complete valid signature, so cutting it to size would
            // accept it; it must be refused.
            service.script(path,
                           {200, served == "long" ? signature + "x" : signature, "application/octet-stream"});
        }
        QTemporaryDir dir;
        Downloader downloader(*t.jrpc);
        Ed25519Check check(downloader, keys.publicKey);
        QCOMPARE(await(check.verify(write(dir, payload), service.url().resolved(QUrl("/releases/app.run")))),
                 good);
        // One request in every row, so a failed fetch is not tried again.
        QCOMPARE(service.count(path), 1);
    }

    void macosRunsBothChecksAsArgumentLists_data()
    {
        QTest::addColumn<QString>("codesign");
        QTest::addColumn<QString>("spctl");
        QTest::addColumn<bool>("good");
        // How many programs are expected to have run, which shows where the check stops.
        QTest::addColumn<int>("runs");
        QTest::newRow("both pass") << "exit 0"
                                   << "exit 0" << true << 2;
        // spctl would pass here, but it is not run once codesign has failed.
        QTest::newRow("signature broken") << "exit 1"
                                          << "exit 0" << false << 1;
        QTest::newRow("gatekeeper refuses") << "exit 0"
                                            << "exit 3" << false << 2;
        // A tool that is not there counts as a refusal, not as a check to be skipped, and the
        // second one is not started either.
        QTest::newRow("no codesign") << "missing"
                                     << "exit 0" << false << 0;
    }

    void macosRunsBothChecksAsArgumentLists()
    {
        QFETCH(QString, codesign);
        QFETCH(QString, spctl);
        QFETCH(bool, good);
        QFETCH(int, runs);
        FakePrograms programs;
        if (codesign == "missing") {
            programs.remove("codesign");
        } else {
            programs.setBehaviour("codesign", codesign);
        }
        programs.setBehaviour("spctl", spctl);
        CodesignCheck check(programs.path("codesign"), programs.path("spctl"));
        // Through a shell this name would split at the space and run a second command after the
        // semicolon. The file need not exist, because only the fake programs receive its name.
        const QString file = QStringLiteral("/tmp/Pelarin Setup; rm -rf ~.pkg");
        QCOMPARE(await(check.verify(file, QUrl("https://a.example/x.pkg"))), good);
        const QList<ProgramCall> calls = programs.calls();
        QCOMPARE(calls.size(), runs);
        // The number of calls was compared just above and a mismatch has already returned, so the
        // indexing below stays within the list.
        if (runs >= 1) {
            // The file must arrive as one argument, and the double dash before it keeps a name
            // that starts with a dash from being read as an option.
            QCOMPARE(calls[0].arguments, (QStringList{"--verify", "--deep", "--strict", "--", file}));
        }
        if (runs == 2) {
            QCOMPARE(calls[1].arguments, (QStringList{"--assess", "--type", "install", "--", file}));
        }
    }

    // Compares the length only: a build without a key, or with one of the wrong size, fails here.
    void buildHasAReleaseKey() { QCOMPARE(releasePublicKey().size(), qsizetype(crypto_sign_PUBLICKEYBYTES)); }
};

QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
