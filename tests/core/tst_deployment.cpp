/*
 * Checks how the service address and the CA file are chosen: an option beats the environment,
 * which beats the built-in default, and an unsuitable address throws. The environment is passed in
 * as an object, so the process's own variables play no part.
 */
#include "deployment.h"

#include <QTest>

using namespace pelarin;

class TestDeployment : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void optionThenEnvironmentThenDefault()
    {
        QProcessEnvironment env;
        env.insert("PELARIN_API", "https://env.example:9000/base");
        env.insert("PELARIN_CA_FILE", "/env/ca.pem");

        // Both variables are set as well, so this shows precedence and not just that options are
        // read.
        const Deployment fromOption =
            resolveDeployment(QString("https://opt.example"), QString("/opt/ca.pem"), env);
        QCOMPARE(fromOption.apiUrl, QUrl("https://opt.example"));
        QCOMPARE(fromOption.caFile, QStringLiteral("/opt/ca.pem"));

        const Deployment fromEnv = resolveDeployment(std::nullopt, std::nullopt, env);
        QCOMPARE(fromEnv.apiUrl, QUrl("https://env.example:9000/base"));
        QCOMPARE(fromEnv.caFile, QStringLiteral("/env/ca.pem"));

        const Deployment fallback = resolveDeployment(std::nullopt, std::nullopt, QProcessEnvironment());
        QCOMPARE(fallback.apiUrl, QUrl(PELARIN_API_DEFAULT_FOR_TESTS));
        // The CA file has no default; empty means none was named.
        QVERIFY(fallback.caFile.isEmpty());
    }

    void onlyHttpsAddressesAreAccepted_data()
    {
        QTest::addColumn<QString>("api");
        QTest::newRow("plain http") << "http://127.0.0.1:8443";
        QTest::newRow("no host") << "https://";
        QTest::newRow("not an address") << "::nonsense";
        // Scheme and host are fine here; the query alone gets it refused.
        QTest::newRow("with a query") << "https://h/?token=x";
    }

    void onlyHttpsAddressesAreAccepted()
    {
        QFETCH(QString, api);
        QVERIFY_THROWS_EXCEPTION(DeploymentError,
                                 resolveDeployment(api, std::nullopt, QProcessEnvironment()));
    }
};

QTEST_GUILESS_MAIN(TestDeployment)
#include "tst_deployment.moc"
