#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <stdexcept>

namespace devservice {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The service's state in one SQLite file. Statements are string literals with
// "?" placeholders and their values are always bound, never spliced in: run()
// only takes a literal, so a statement cannot be assembled from input.
class Store {
public:
    // Opens (creating the file and the schema on first use). Throws StoreError.
    explicit Store(const QString& path);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    template <std::size_t N> QSqlQuery run(const char (&sql)[N], std::initializer_list<QVariant> values = {})
    {
        return _run(QString::fromUtf8(sql, N - 1), values);
    }

    // All statements until commit() form one transaction; rolled back when
    // the object goes away uncommitted (an exception on the way).
    class Transaction {
    public:
        explicit Transaction(Store& store);
        ~Transaction();
        void commit();

    private:
        Store* m_store;
        bool m_done = false;
    };

    const QString& path() const { return m_path; }

private:
    QSqlQuery _run(const QString& sql, std::initializer_list<QVariant> values);
    void _createSchema();

    QString m_path;
    QString m_connection;
};

} // namespace devservice
