/*
 * Tests how PreferenceStore keeps typed values and the sign-in token through restarts, kills, a
 * broken file and a keychain that refuses. The program has two roles: main normally runs the
 * tests, but with PELARIN_PREFS_CHILD set it becomes a child that only writes to a given file, so
 * that values really cross a process border. The other tests play a restart by opening a second
 * store on the same path, with one MemorySecureStore outliving both as the keychain. They check
 * through Preferences, the raw file text and the entries and call count of that keychain.
 */
#include "run_task.h"
#include "test_context.h"
#include "util/preferences.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace pelarin;
using namespace pelarin::test;

namespace {
// The milliseconds are not zero, so a format that kept only whole seconds would fail the
// comparison.
const QDateTime sampleInstant = QDateTime::fromMSecsSinceEpoch(1'765'432'109'876);

// Waits until the store has loaded. The result reads through to the store, so a token fetched
// later by retryTokenRead shows up in it; keep the store alive as long as the result is in use.
Preferences loaded(PreferenceStore& store)
{
    return await(Preferences::getInstance(store));
}

// Child process: write a known set of values and exit.
int writeValues(const QString& path)
{
    PreferenceStore store(path, nullptr);
    Preferences prefs = loaded(store);
    await(prefs.setString(prefkeys::username, QStringLiteral("张三")));
    // Text that looks like a number, to show that the stored type and not the look of the value
    // decides how it can be read.
    await(prefs.setString(QStringLiteral("numericText"), QStringLiteral("42")));
    await(prefs.setInt(prefkeys::id, 1234));
    // Beyond 32 bits, so a narrower integer anywhere on the way would damage it, yet still exact
    // if JSON handles it as a double.
    await(prefs.setInt(QStringLiteral("large"), qint64(1) << 52));
    await(prefs.setBool(prefkeys::passwordSet, true));
    // False has to be told apart from a key that is not there, so it must be written out.
    await(prefs.setBool(QStringLiteral("falseFlag"), false));
    await(prefs.setDateTime(prefkeys::vipExpiredAt, sampleInstant));
    return 0;
}

// Child process: write without end until killed.
int hammer(const QString& path)
{
    PreferenceStore store(path, nullptr);
    Preferences prefs = loaded(store);
    // Starts at 1, so a counter below 1 cannot come from this loop. There is no way out of it: the
    // process ends only by being killed.
    for (qint64 n = 1;; ++n) {
        await(prefs.setInt(QStringLiteral("counter"), n));
        // The length changes with each round, from 1 up to 1999 and then back to 0, so the file
        // keeps growing and shrinking and a partly overwritten one would not parse.
        await(prefs.setString(QStringLiteral("payload"), QString(int(n % 2000), QLatin1Char('x'))));
    }
}

// The data tables write signing out as empty text; storing it has to become "no value", which
// removes the key.
std::optional<QString> optionalText(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Reads the file past the store, to see what is really on disk. A file that cannot be opened gives
// empty text.
QByteArray fileText(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}
} // namespace

class TestPreferences : public QObject {
    Q_OBJECT

    QString childPath(const QTemporaryDir& dir) const
    {
        // The folder "sub" does not exist yet, so the first write also has to create it.
        return dir.filePath(QStringLiteral("sub/preferences.json"));
    }

    // Runs this same program again in its child role. The test object owns the process, and the
    // call returns before the child has done anything, so callers wait for it themselves.
    QProcess* startChild(const QString& mode, const QString& path)
    {
        auto* child = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The mode comes first and ends at the first colon, where main splits it off, so the path
        // may contain colons of its own.
        env.insert(QStringLiteral("PELARIN_PREFS_CHILD"), mode + QLatin1Char(':') + path);
        child->setProcessEnvironment(env);
        child->start(QCoreApplication::applicationFilePath(), {});
        return child;
    }

private Q_SLOTS:
    void valuesKeepTheirTypesAcrossARestart()
    {
        QTemporaryDir dir;
        const QString path = childPath(dir);
        QProcess* child = startChild(QStringLiteral("write"), path);
        // The child must have ended before the file is opened, or the store could load only some
        // of its values.
        QVERIFY(child->waitForFinished(20000));
        QCOMPARE(child->exitCode(), 0);

        PreferenceStore store(path, nullptr);
        const Preferences prefs = loaded(store);
        QCOMPARE(prefs.getString(prefkeys::username), QStringLiteral("张三"));
        QCOMPARE(prefs.getString(QStringLiteral("numericText")), QStringLiteral("42"));
        // Reading with the wrong type gives nothing, not a conversion: text 42 is no number, the
        // number 1234 is no text, and false is no 0.
        QCOMPARE(prefs.getInt(QStringLiteral("numericText")), std::nullopt);
        QCOMPARE(prefs.getInt(prefkeys::id), 1234);
        QCOMPARE(prefs.getString(prefkeys::id), std::nullopt);
        QCOMPARE(prefs.getInt(QStringLiteral("large")), qint64(1) << 52);
        QCOMPARE(prefs.getBool(prefkeys::passwordSet), true);
        QCOMPARE(prefs.getBool(QStringLiteral("falseFlag")), false);
        QCOMPARE(prefs.getInt(QStringLiteral("falseFlag")), std::nullopt);
        const auto instant = prefs.getDateTime(prefkeys::vipExpiredAt);
        QVERIFY(instant);
        QCOMPARE(*instant, sampleInstant);
        // Two QDateTime values are equal when they name the same instant, whatever their time
        // zone, so local time needs a check of its own.
        QCOMPARE(instant->timeSpec(), Qt::LocalTime);
        QCOMPARE(prefs.getDateTime(prefkeys::trialExpiredAt), std::nullopt);
        // The file may hold the token where no keychain exists: only its owner reads it.
        QCOMPARE(QFile::permissions(path) & 0x0077, QFileDevice::Permissions());
    }

    // All rounds use one file, so from the second on the child itself starts from what a killed
    // one left behind.
    void aStoreKilledMidWriteIsStillReadable()
    {
        QTemporaryDir dir;
        const QString path = childPath(dir);
        qint64 lastCounter = 0;
        for (int round = 0; round < 6; ++round) {
            QProcess* child = startChild(QStringLiteral("hammer"), path);
            QVERIFY(child->waitForStarted());
            // In the first round this waits for the child's first write. Later rounds find the
            // file of the earlier ones and go on at once.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 10000);
            // 20 to 79 ms, so that the kill lands at a different point of the write loop each
            // time.
            QTest::qWait(20 + int(QRandomGenerator::global()->bounded(60)));
            ::kill(pid_t(child->processId()), SIGKILL);
            // Makes sure that the child is gone before the file is read; nothing else may be
            // writing then.
            QVERIFY(child->waitForFinished());

            PreferenceStore store(path, nullptr);
            const Preferences prefs = loaded(store);
            const auto counter = prefs.getInt(QStringLiteral("counter"));
            QVERIFY2(counter && *counter >= 1, fileText(path).left(200).constData());
            QVERIFY(prefs.getString(QStringLiteral("payload")));
            // The store sets a broken file aside under this name and starts empty. Its absence
            // shows that the values above came from an intact file.
            QVERIFY(!QFile::exists(path + QStringLiteral(".unreadable")));
            lastCounter = *counter;
        }
        QVERIFY(lastCounter >= 1);
    }

    void storingNothingRemoves()
    {
        QTemporaryDir dir;
        PreferenceStore store(dir.filePath(QStringLiteral("p.json")), nullptr);
        Preferences prefs = loaded(store);
        QVERIFY(await(prefs.setInt(prefkeys::trialDuration, 90)));
        // Storing no value removes the key, and the call reports success for that too.
        QVERIFY(await(prefs.setInt(prefkeys::trialDuration, std::nullopt)));
        QCOMPARE(prefs.getInt(prefkeys::trialDuration), std::nullopt);
        QVERIFY(await(prefs.setDateTime(prefkeys::vipExpiredAt, sampleInstant)));
        QVERIFY(await(prefs.setDateTime(prefkeys::vipExpiredAt, std::nullopt)));
        // Looks at the raw text because a stored null could also read back as nothing.
        QVERIFY(!fileText(store.filePath()).contains("vipExpiredAt"));
    }

    // A per-account key is the plain key with the account id and a colon in front, such as
    // 5:lastCouponId. The id is looked up at each call, so changing it switches the whole set at
    // once, and the values of the other account stay for when it returns.
    void perAccountKeysFollowTheStoredId()
    {
        QTemporaryDir dir;
        PreferenceStore store(dir.filePath(QStringLiteral("p.json")), nullptr);
        Preferences prefs = loaded(store);
        await(prefs.setUserInt(prefkeys::lastCouponId, 3)); // no account yet: id 0
        QCOMPARE(prefs.getInt(QStringLiteral("0:lastCouponId")), 3);

        await(prefs.setInt(prefkeys::id, 5));
        // Account 5 must not inherit the 3 that was stored under id 0.
        QCOMPARE(prefs.getUserInt(prefkeys::lastCouponId), std::nullopt);
        await(prefs.setUserString(prefkeys::ipInviterCode, QStringLiteral("A5")));
        await(prefs.setUserInt(prefkeys::lastCouponId, 9));

        await(prefs.setInt(prefkeys::id, 6));
        QCOMPARE(prefs.getUserString(prefkeys::ipInviterCode), std::nullopt);
        QCOMPARE(prefs.getUserInt(prefkeys::lastCouponId), std::nullopt);

        await(prefs.setInt(prefkeys::id, 5));
        QCOMPARE(prefs.getUserString(prefkeys::ipInviterCode), QStringLiteral("A5"));
        QCOMPARE(prefs.getUserInt(prefkeys::lastCouponId), 9);
        QCOMPARE(prefs.getString(QStringLiteral("5:ipInviterCode")), QStringLiteral("A5"));
        QCOMPARE(prefs.getInt(QStringLiteral("5:lastCouponId")), 9);
    }

    void tokenGoesToTheSecureStore()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.json"));
        // Declared outside the block so that it lives on when the first store is gone, as a
        // keychain does.
        MemorySecureStore secure;
        {
            PreferenceStore store(path, &secure);
            Preferences prefs = loaded(store);
            await(prefs.setString(prefkeys::token, QStringLiteral("tok-1")));
            // A second value written after the token makes the store save its file while it holds
            // the token, which must still not appear there.
            await(prefs.setString(prefkeys::username, QStringLiteral("u")));
            QCOMPARE(prefs.getString(prefkeys::token), QStringLiteral("tok-1"));
        }
        QCOMPARE(secure.entries.value(QStringLiteral("token")), QStringLiteral("tok-1"));
        QVERIFY(!fileText(path).contains("tok-1"));

        PreferenceStore again(path, &secure);
        Preferences prefs = loaded(again);
        QCOMPARE(prefs.getString(prefkeys::token), QStringLiteral("tok-1"));
        // Signing out has to remove the entry from the keychain too, not just the copy in memory.
        await(prefs.setString(prefkeys::token, std::nullopt));
        QCOMPARE(prefs.getString(prefkeys::token), std::nullopt);
        QVERIFY(secure.entries.isEmpty());
    }

    // Account updates store the same values again and again: nothing is written
    // then (the file taken away behind the store's back is not made again).
    void unchangedValuesWriteNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.json"));
        MemorySecureStore secure;
        PreferenceStore store(path, &secure);
        Preferences prefs = loaded(store);
        await(prefs.setString(prefkeys::token, QStringLiteral("tok-1")));
        await(prefs.setString(prefkeys::username, QStringLiteral("u")));
        await(prefs.setInt(prefkeys::id, 7));
        // Removing a key that is not there counts as unchanged as well, both here and in the
        // second pass.
        await(prefs.setBool(prefkeys::passwordSet, std::nullopt));
        // With the file and the entry both gone, a single needless write below would bring one of
        // them back and be noticed.
        QVERIFY(QFile::remove(path));
        secure.entries.clear();

        await(prefs.setString(prefkeys::token, QStringLiteral("tok-1")));
        await(prefs.setString(prefkeys::username, QStringLiteral("u")));
        await(prefs.setInt(prefkeys::id, 7));
        await(prefs.setBool(prefkeys::passwordSet, std::nullopt));
        QVERIFY(!QFile::exists(path));
        QVERIFY(secure.entries.isEmpty());

        // The counterpart: values that differ are written again, which shows that the silence
        // above came from the comparison.
        await(prefs.setInt(prefkeys::id, 8));
        await(prefs.setString(prefkeys::token, QStringLiteral("tok-2")));
        QVERIFY(fileText(path).contains("8"));
        QCOMPARE(secure.entries.value(QStringLiteral("token")), QStringLiteral("tok-2"));
    }

    // Start-up opens the keychain only when this store has put a token there.
    void theSecureStoreIsAskedOnlyWhenItMayHoldTheToken()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.json"));
        MemorySecureStore secure;
        // Left behind by a preference file deleted since: the client starts signed out.
        secure.entries.insert(QStringLiteral("token"), QStringLiteral("left-behind"));
        {
            PreferenceStore store(path, &secure);
            Preferences prefs = loaded(store);
            // The file has no mark saying that a token was put in the keychain, so the entry is
            // not looked up, and signing out does not reach for it either. The call count stays at
            // 0.
            QCOMPARE(prefs.getString(prefkeys::token), std::nullopt);
            await(prefs.setString(prefkeys::token, std::nullopt));
            QCOMPARE(secure.calls, 0);
            // Takes the place of the old entry and sets the mark, which sends the next start to
            // the keychain.
            await(prefs.setString(prefkeys::token, QStringLiteral("tok-1")));
        }
        {
            PreferenceStore store(path, &secure);
            Preferences prefs = loaded(store);
            QCOMPARE(prefs.getString(prefkeys::token), QStringLiteral("tok-1"));
            // Removes the mark along with the entry; otherwise every later start would open the
            // keychain for nothing.
            await(prefs.setString(prefkeys::token, std::nullopt));
            QVERIFY(secure.entries.isEmpty());
        }
        secure.calls = 0;
        PreferenceStore store(path, &secure);
        const Preferences prefs = loaded(store);
        QCOMPARE(prefs.getString(prefkeys::token), std::nullopt);
        QCOMPARE(secure.calls, 0);
    }

    // A token the keychain refused stays in the file, unmarked: the next start
    // leaves the keychain (and its prompts) alone, and an entry it held before
    // is ignored from then on.
    void refusedKeychainKeepsTheTokenInTheFile_data()
    {
        QTest::addColumn<QString>("before"); // in the keychain first; empty: nothing
        QTest::addColumn<QString>("next");   // stored while it refuses; empty: signing out
        QTest::newRow("first token") << ""
                                     << "tok-2";
        QTest::newRow("replacing one in the keychain") << "tok-1"
                                                       << "tok-2";
        QTest::newRow("signing out") << "tok-1"
                                     << "";
    }

    void refusedKeychainKeepsTheTokenInTheFile()
    {
        QFETCH(QString, before);
        QFETCH(QString, next);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.json"));
        MemorySecureStore secure;
        {
            PreferenceStore store(path, &secure);
            Preferences prefs = loaded(store);
            if (!before.isEmpty()) {
                // Puts a token in the keychain the normal way, with its mark in the file. The
                // first row skips this and has neither.
                QVERIFY(await(prefs.setString(prefkeys::token, before)));
                QCOMPARE(prefs.getBool(prefkeys::tokenInSecureStore), true);
            }
            secure.writable = false;
            // The call succeeds although the keychain refuses, because the file takes the new
            // state instead.
            QVERIFY(await(prefs.setString(prefkeys::token, optionalText(next))));
            QCOMPARE(prefs.getString(prefkeys::token), optionalText(next));
        }
        const QJsonObject file = QJsonDocument::fromJson(fileText(path)).object();
        // A key that is not in the file reads as empty text, so the same line covers signing out,
        // where no token may be left.
        QCOMPARE(file.value(prefkeys::token).toString(), next);
        // The mark has to go: while it stood, the next start would fetch the old tok-1 from the
        // keychain and use it in place of the new state.
        QVERIFY(!file.contains(prefkeys::tokenInSecureStore));
        // The mask covers the permissions of the group and of others, which matter most here as
        // the token stands in the file as plain text.
        QCOMPARE(QFile::permissions(path) & 0x0077, QFileDevice::Permissions());

        secure.calls = 0;
        PreferenceStore again(path, &secure);
        const Preferences prefs = loaded(again);
        QCOMPARE(prefs.getString(prefkeys::token), optionalText(next));
        // The start took the token from the file, or found none, without asking the keychain. In
        // the signing-out row that keeps a leftover tok-1 from signing the user in again.
        QCOMPARE(secure.calls, 0);
    }

    // Once the keychain takes tokens again, the next one goes there and the
    // copy in the file is dropped.
    void tokenInTheFileMovesWithTheNextOne()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.json"));
        MemorySecureStore secure;
        // The token is stored while there is no keychain to take it, so it ends up in the file.
        secure.available = false;
        {
            PreferenceStore store(path, &secure);
            Preferences prefs = loaded(store);
            await(prefs.setString(prefkeys::token, QStringLiteral("tok-2")));
        }
        secure.available = true;
        {
            PreferenceStore store(path, &secure);
            Preferences prefs = loaded(store);
            // Having the keychain back changes nothing by itself: the token is still read from the
            // file and moves only when a new one is stored.
            QCOMPARE(prefs.getString(prefkeys::token), QStringLiteral("tok-2"));
            QVERIFY(await(prefs.setString(prefkeys::token, QStringLiteral("tok-3"))));
        }
        QCOMPARE(secure.entries.value(QStringLiteral("token")), QStringLiteral("tok-3"));
        // The shared beginning of both tokens covers the old copy and the new value in one check.
        QVERIFY(!fileText(path).contains("tok-"));
        PreferenceStore again(path, &secure);
        QCOMPARE(loaded(again).getString(prefkeys::token), QStringLiteral("tok-3"));
    }

    // The keychain holds the token but does not give it (locked, its prompt
    // dismissed): the account is kept, and nothing replaces or removes it
    // until a read succeeds.
    void unreadableTokenIsNeverReplaced_data()
    {
        QTest::addColumn<QString>("next"); // empty: signing out
        QTest::newRow("another account") << "tok-9";
        QTest::newRow("signing out") << "";
    }

    void unreadableTokenIsNeverReplaced()
    {
        QFETCH(QString, next);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.json"));
        MemorySecureStore secure;
        {
            PreferenceStore store(path, &secure);
            Preferences prefs = loaded(store);
            await(prefs.setInt(prefkeys::id, 5));
            await(prefs.setString(prefkeys::token, QStringLiteral("tok-1")));
        }
        // Taken before the failed read, so that the later comparison shows that the refused change
        // left every byte of the file alone.
        const QByteArray file = fileText(path);
        secure.readable = false;

        PreferenceStore store(path, &secure);
        Preferences prefs = loaded(store);
        // This state differs from having no token: both read as nothing, but here the id 5 is kept
        // and changes to the token are turned down.
        QVERIFY(store.tokenUnreadable());
        QCOMPARE(prefs.getString(prefkeys::token), std::nullopt);
        QCOMPARE(prefs.getInt(prefkeys::id), 5);
        // Returns false and changes nothing. Accepting it would lose tok-1 for good, although the
        // keychain may give it out a moment later.
        QVERIFY(!await(prefs.setString(prefkeys::token, optionalText(next))));
        QCOMPARE(secure.entries.value(QStringLiteral("token")), QStringLiteral("tok-1"));
        QCOMPARE(secure.entries.size(), 1);
        QCOMPARE(fileText(path), file);

        // A retry while the keychain is still locked keeps the unreadable state, so it can be
        // repeated until one succeeds.
        await(store.retryTokenRead());
        QVERIFY(store.tokenUnreadable());
        secure.readable = true;
        await(store.retryTokenRead());
        QVERIFY(!store.tokenUnreadable());
        // The same Preferences object sees the token after the retry; it need not be fetched
        // again.
        QCOMPARE(prefs.getString(prefkeys::token), QStringLiteral("tok-1"));
        // Known again, it can be changed.
        QVERIFY(await(prefs.setString(prefkeys::token, optionalText(next))));
        // For signing out the entry is gone, and a lookup of an absent entry gives a null text,
        // which compares equal to the empty one expected.
        QCOMPARE(secure.entries.value(QStringLiteral("token")), next);
    }

    void unreadableFileIsSetAsideNotFatal()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
        file.close();
        PreferenceStore store(path, nullptr);
        Preferences prefs = loaded(store);
        // A file that does not parse acts like an empty one, and loading does not fail.
        QCOMPARE(prefs.getInt(prefkeys::id), std::nullopt);
        QVERIFY(await(prefs.setInt(prefkeys::id, 3)));
        // The broken text is kept byte for byte under another name, so the write above did not
        // destroy what might still be recovered.
        QCOMPARE(fileText(path + QStringLiteral(".unreadable")), QByteArray("{ not json"));
    }

    void concurrentLoadsShareOneRead()
    {
        QTemporaryDir dir;
        PreferenceStore store(dir.filePath(QStringLiteral("p.json")), nullptr);
        // Both loads are requested before either is awaited, so the second can arrive while the
        // first is under way. Each caller must still get its result.
        auto a = Preferences::getInstance(store);
        auto b = Preferences::getInstance(store);
        // A task can only be moved, so ownership passes to await here.
        await(std::move(a));
        await(std::move(b));
        QVERIFY(store.isLoaded());
    }
};

// Written by hand instead of with a QTest macro because the child role has to be sorted out before
// any test runs. The application object comes first, as both roles run tasks.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString child = qEnvironmentVariable("PELARIN_PREFS_CHILD");
    if (!child.isEmpty()) {
        const QString mode = child.section(QLatin1Char(':'), 0, 0);
        // Takes everything from the second field to the end, colons included: write:/tmp/a:b gives
        // the mode write and the path /tmp/a:b.
        const QString path = child.section(QLatin1Char(':'), 1);
        // Any mode other than write ends up in hammer, which does not return.
        return mode == QLatin1String("write") ? writeValues(path) : hammer(path);
    }
    TestPreferences test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_preferences.moc"
