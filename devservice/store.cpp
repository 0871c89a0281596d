#include "store.h"

#include <QAtomicInteger>
#include <QSqlError>

namespace devservice {

namespace {
// Compared with the file's user_version. The literal 1 written by _createSchema() has to change
// together with this, or a newly made file would be refused the next time it is opened.
constexpr int schemaVersion = 1;

// One statement each; created on first start, kept as they are afterwards.
const char* const schema[] = {
    "CREATE TABLE devices ("
    " udid TEXT PRIMARY KEY,"
    " fingerprint TEXT NOT NULL UNIQUE,"
    " created_at INTEGER NOT NULL)",
    "CREATE TABLE accounts ("
    " id INTEGER PRIMARY KEY,"
    " udid TEXT,"
    " password_hash TEXT,"
    " invite_code TEXT NOT NULL UNIQUE,"
    " inviter_code TEXT,"
    " ip_inviter_code TEXT,"
    " trial_expires_at INTEGER NOT NULL,"
    " vip_expires_at INTEGER,"
    " created_at INTEGER NOT NULL)",
    "CREATE TABLE sessions ("
    " token_digest BLOB PRIMARY KEY,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id),"
    " created_at INTEGER NOT NULL)",
    "CREATE INDEX sessions_by_account ON sessions(account_id)",
    "CREATE TABLE coupons ("
    " id INTEGER PRIMARY KEY,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id),"
    " title TEXT NOT NULL,"
    " description TEXT NOT NULL,"
    " discount INTEGER NOT NULL,"
    " min_amount INTEGER NOT NULL,"
    " expires_at INTEGER NOT NULL,"
    " used_at INTEGER)",
    "CREATE TABLE orders ("
    " id INTEGER PRIMARY KEY,"
    " out_trade_no TEXT NOT NULL UNIQUE,"
    " pay_key TEXT NOT NULL,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id),"
    " plan_id INTEGER NOT NULL,"
    " plan_name TEXT NOT NULL,"
    " days INTEGER NOT NULL,"
    " amount INTEGER NOT NULL,"
    " coupon_id INTEGER,"
    " state INTEGER NOT NULL,"
    " created_at INTEGER NOT NULL,"
    " paid_at INTEGER)",
    "CREATE INDEX orders_by_account ON orders(account_id)",
    "CREATE TABLE messages ("
    " id INTEGER PRIMARY KEY,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id),"
    " content TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " direction INTEGER NOT NULL,"
    " uid TEXT NOT NULL,"
    " created_at INTEGER NOT NULL,"
    " read_at INTEGER,"
    " UNIQUE (account_id, uid))",
    "CREATE TABLE events ("
    " id INTEGER PRIMARY KEY,"
    " received_at INTEGER NOT NULL,"
    " udid TEXT,"
    " user_id INTEGER,"
    " os TEXT,"
    " version TEXT,"
    " biz INTEGER NOT NULL,"
    " p1 INTEGER, p2 INTEGER, p3 INTEGER, p4 INTEGER)",
    // Who opened an invitation page from which address, for "ipInviterCode".
    "CREATE TABLE invites ("
    " address TEXT PRIMARY KEY,"
    " code TEXT NOT NULL,"
    " seen_at INTEGER NOT NULL)",
};

QString nextConnectionName()
{
    // Qt registers connections by name for the whole process, and adding a name again replaces the
    // earlier connection. Counting up gives each store its own: devservice-0, then devservice-1.
    static QAtomicInteger<int> counter;
    return QStringLiteral("devservice-%1").arg(counter.fetchAndAddRelaxed(1));
}
} // namespace

Store::Store(const QString& path)
    : m_path(path)
    , m_connection(nextConnectionName())
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    if (!db.open()) {
        throw StoreError("cannot open the database: " + db.lastError().text().toStdString());
    }
    // SQLite keeps this setting per connection and ignores it inside a transaction, so it has to
    // run on each opening and before _createSchema() begins one.
    run("PRAGMA foreign_keys = ON");
    run("PRAGMA journal_mode = WAL");
    run("PRAGMA busy_timeout = 2000");
    _createSchema();
}

Store::~Store()
{
    {
        // The inner scope destroys this handle before removeDatabase(), which complains about a
        // connection that is still in use. The false argument keeps the lookup from opening a
        // closed connection.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QSqlQuery Store::_run(const QString& sql, std::initializer_list<QVariant> values)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.prepare(sql)) {
        throw StoreError("cannot prepare a statement: " + query.lastError().text().toStdString());
    }
    // Values are bound by position, so their order in the list must be that of the placeholders.
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        throw StoreError("statement failed: " + query.lastError().text().toStdString());
    }
    return query;
}

void Store::_createSchema()
{
    QSqlQuery version = run("PRAGMA user_version");
    // A new file reports 0 and gets the tables; 1 means they are already there; any other number
    // is refused.
    const int current = version.next() ? version.value(0).toInt() : 0;
    if (current == schemaVersion) {
        return;
    }
    if (current != 0) {
        throw StoreError("the database was made by another version of the service");
    }
    Transaction transaction(*this);
    for (const char* statement : schema) {
        _run(QString::fromUtf8(statement), {});
    }
    // The version is set inside the transaction, so a failure halfway undoes the tables and leaves
    // 0, and the next start begins again from nothing.
    run("PRAGMA user_version = 1");
    transaction.commit();
}

Store::Transaction::Transaction(Store& store)
    : m_store(&store)
{
    if (!QSqlDatabase::database(store.m_connection, false).transaction()) {
        throw StoreError("cannot begin a transaction");
    }
}

Store::Transaction::~Transaction()
{
    // m_done is set only after a commit has succeeded, so a commit that throws is followed by a
    // rollback here too.
    if (!m_done) {
        QSqlDatabase::database(m_store->m_connection, false).rollback();
    }
}

void Store::Transaction::commit()
{
    if (!QSqlDatabase::database(m_store->m_connection, false).commit()) {
        throw StoreError("cannot commit a transaction");
    }
    m_done = true;
}

} // namespace devservice
