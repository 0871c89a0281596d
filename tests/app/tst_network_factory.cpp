/*
 * Checks which certificate authorities the network managers made by NetworkFactory accept, by
 * fetching a picture over real TLS from a FakeService. A test puts the service's address and a
 * source of trust into JrpcOptions, builds the factory from them, and compares the error of the
 * finished reply. The extra trust holds for the host in baseUrl, while another host name is judged
 * by the system's authorities.
 */
#include "fake_service.h"
#include "shell/network_factory.h"

#include <QFile>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

namespace {
// The reply's error once it has finished.
QNetworkReply::NetworkError fetch(QNetworkAccessManager& network, const QUrl& url)
{
    // The caller owns a reply from get(), so the unique_ptr frees it on return. One still running
    // after ten seconds is given up and counts as TimeoutError, which no row expects.
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    (void)QTest::qWaitFor([&] { return reply->isFinished(); }, 10000);
    return reply->isFinished() ? reply->error() : QNetworkReply::TimeoutError;
}
} // namespace

class TestNetworkFactory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void picturesTrustTheClientsAuthorities_data()
    {
        QTest::addColumn<QString>("trust");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::newRow("extra certificates") << "certificates" << QNetworkReply::NoError;
        QTest::newRow("CA file") << "file" << QNetworkReply::NoError;
        // A CA file that cannot be read gives a warning and adds no trust: the result is the same
        // as with the system's authorities alone.
        QTest::newRow("unreadable CA file") << "missing file" << QNetworkReply::SslHandshakeFailedError;
        QTest::newRow("system authorities only") << "none" << QNetworkReply::SslHandshakeFailedError;
    }

    void picturesTrustTheClientsAuthorities()
    {
        QFETCH(QString, trust);
        QFETCH(QNetworkReply::NetworkError, error);
        FakeService service;
        QTemporaryDir dir;
        JrpcOptions options;
        options.baseUrl = service.url();
        if (trust == "certificates") {
            options.extraCaCertificates = FakeService::caCertificates();
        } else if (trust == "file") {
            options.caFile = dir.filePath(QStringLiteral("ca.pem"));
            QFile file(options.caFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // PEM blocks written one after another form a bundle. The QFile is closed when this
            // branch ends, so the data is on disk before the factory is built.
            for (const QSslCertificate& certificate : FakeService::caCertificates()) {
                file.write(certificate.toPem());
            }
        } else if (trust == "missing file") {
            options.caFile = dir.filePath(QStringLiteral("gone.pem"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot read the CA file"));
        }
        NetworkFactory factory(options);
        // Parent of both managers. Declared after the factory, it is destroyed first and takes the
        // managers with it.
        QObject owner;
        QNetworkAccessManager* network = factory.create(&owner);
        QCOMPARE(network->parent(), &owner);
        const QUrl picture = service.url().resolved(QUrl(QStringLiteral("/banner.png")));
        QCOMPARE(fetch(*network, picture), error);
        // A second manager of the same factory trusts the same.
        QCOMPARE(fetch(*factory.create(&owner), picture), error);
        // Two fetches were made, one with each manager. A failed handshake ends before any request
        // is sent, so the service then counts 0.
        QCOMPARE(service.count(QStringLiteral("/banner.png")), error == QNetworkReply::NoError ? 2 : 0);
    }

    // Extra authorities replace the system's in the TLS library: pictures
    // from any other host must not be checked against the service's alone.
    void otherHostsKeepTheSystemsAuthorities()
    {
        FakeService service;
        JrpcOptions options;
        options.baseUrl = service.url();
        options.extraCaCertificates = FakeService::caCertificates();
        NetworkFactory factory(options);
        QObject owner;
        QNetworkAccessManager* network = factory.create(&owner);
        const auto caCertificatesFor = [&](const QString& host) {
            QUrl url = service.url().resolved(QUrl(QStringLiteral("/banner.png")));
            url.setHost(host);
            // Reads the authorities from the request as the manager has attached it to the reply.
            // That needs no answer from the host, so the reply is dropped at once.
            std::unique_ptr<QNetworkReply> reply(network->get(QNetworkRequest(url)));
            return reply->request().sslConfiguration().caCertificates();
        };
        const QSslCertificate testAuthority = FakeService::caCertificates().constFirst();
        // Membership of the test authority is enough to tell the two cases apart, since the
        // system's own list differs from machine to machine.
        QVERIFY(caCertificatesFor(QStringLiteral("127.0.0.1")).contains(testAuthority));
        QVERIFY(!caCertificatesFor(QStringLiteral("localhost")).contains(testAuthority));
        // The same server under another name: the test authority is no system one.
        QUrl other = service.url().resolved(QUrl(QStringLiteral("/banner.png")));
        other.setHost(QStringLiteral("localhost"));
        QCOMPARE(fetch(*network, other), QNetworkReply::SslHandshakeFailedError);
    }
};

QTEST_GUILESS_MAIN(TestNetworkFactory)
#include "tst_network_factory.moc"
