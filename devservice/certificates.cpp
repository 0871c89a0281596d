/*
 * Keeps a local certificate authority and a server certificate in the data folder by running the
 * openssl command, and loads the result for TLS. ensure() reuses the files while the server
 * certificate has more than 30 days left and otherwise issues a new one, keeping an existing
 * authority so that clients trusting it need no change. serverConfiguration() then reads the files
 * ensure() named. Failures of either are thrown as CertificateError.
 */
#include "certificates.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>

namespace devservice {

Q_LOGGING_CATEGORY(lcCertificates, "devservice.certificates")

namespace {
constexpr auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

// Blocks the caller until the command ends, for up to 60 seconds. Error output is merged into
// standard output so that it can be quoted in the exception. The list must not be empty, as its
// first entry names the subcommand in that message.
void openssl(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted()) {
        throw CertificateError("the openssl command cannot be started (is openssl installed?)");
    }
    // With its input closed, openssl sees end of file instead of waiting for an answer to a
    // prompt.
    process.closeWriteChannel();
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw CertificateError("openssl " + arguments.first().toStdString() +
                               " failed: " + process.readAll().trimmed().toStdString());
    }
}

// Builds the arguments and runs nothing itself. The key type must stay in step with QSsl::Ec in
// serverConfiguration().
QStringList newKey(const QString& path)
{
    return {QStringLiteral("genpkey"),
            QStringLiteral("-algorithm"),
            QStringLiteral("EC"),
            QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:P-256"),
            QStringLiteral("-out"),
            path};
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw CertificateError("cannot read " + path.toStdString());
    }
    return file.readAll();
}
} // namespace

Certificates Certificates::ensure(const QString& dataDir)
{
    const QDir dir(dataDir);
    Certificates c{dir.filePath(QStringLiteral("ca.pem")), dir.filePath(QStringLiteral("server.pem")),
                   dir.filePath(QStringLiteral("server.key"))};
    const QString caKey = dir.filePath(QStringLiteral("ca.key"));
    // The authority counts when both its halves exist. If one is missing a new pair is made, and
    // the server certificate with it, since the old one was signed by another key.
    const bool haveCa = QFile::exists(c.caFile) && QFile::exists(caKey);
    bool serverUsable = haveCa && QFile::exists(c.certificateFile) && QFile::exists(c.keyFile);
    if (serverUsable) {
        // An unparsable file gives an empty list and leads to a new certificate. With a life of
        // 397 days, a start from day 367 on renews it.
        const QList<QSslCertificate> chain = QSslCertificate::fromData(readAll(c.certificateFile));
        serverUsable =
            !chain.isEmpty() && chain.first().expiryDate() > QDateTime::currentDateTimeUtc().addDays(30);
    }
    if (serverUsable) {
        return c;
    }

    // Every file is written under a temporary name and renamed at the end, so
    // an interrupted start leaves nothing half made behind.
    const QString part = QStringLiteral(".part");
    const QString csr = dir.filePath(QStringLiteral("server.csr.part"));
    const QString extensions = dir.filePath(QStringLiteral("server.ext.part"));
    // Also run after success: the renamed files are gone by then, and removing a missing file does
    // no harm.
    const auto cleanUp = [&] {
        for (const QString& f :
             {caKey + part, c.caFile + part, c.keyFile + part, c.certificateFile + part, csr, extensions}) {
            QFile::remove(f);
        }
    };
    try {
        // An existing authority signs from its final files, a new one from its temporary files,
        // because the renaming comes last.
        QString caCertificate = c.caFile;
        QString caPrivateKey = caKey;
        if (!haveCa) {
            qCInfo(lcCertificates) << "making a certificate authority in" << dataDir;
            caCertificate += part;
            caPrivateKey += part;
            openssl(newKey(caPrivateKey));
            // Set on the temporary file, so the key is already restricted when it gets its final
            // name.
            QFile::setPermissions(caPrivateKey, ownerOnly);
            openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"),
                     QStringLiteral("-key"), caPrivateKey, QStringLiteral("-sha256"), QStringLiteral("-days"),
                     QStringLiteral("3650"), QStringLiteral("-subj"),
                     QStringLiteral("/CN=Pelarin development CA"), QStringLiteral("-addext"),
                     QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                     QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"), QStringLiteral("-out"),
                     caCertificate});
        }
        qCInfo(lcCertificates) << "making the server certificate in" << dataDir;
        openssl(newKey(c.keyFile + part));
        QFile::setPermissions(c.keyFile + part, ownerOnly);
        openssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"), c.keyFile + part,
                 QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-out"), csr});
        QFile ext(extensions);
        if (!ext.open(QIODevice::WriteOnly)) {
            throw CertificateError("cannot write in " + dataDir.toStdString());
        }
        // Clients match the host against subjectAltName, so both the address and the name are
        // listed.
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n");
        // Closing flushes the buffered text before openssl reads the file.
        ext.close();
        // Browsers refuse server certificates valid for longer than about 13
        // months; a start within 30 days of the end makes a new one.
        openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
                 QStringLiteral("-CA"), caCertificate, QStringLiteral("-CAkey"), caPrivateKey,
                 QStringLiteral("-set_serial"),
                 QStringLiteral("0x") + QString::number(QDateTime::currentMSecsSinceEpoch(), 16),
                 QStringLiteral("-days"), QStringLiteral("397"), QStringLiteral("-sha256"),
                 QStringLiteral("-extfile"), extensions, QStringLiteral("-out"), c.certificateFile + part});
        QStringList made{c.keyFile, c.certificateFile};
        // Listed just when newly made: otherwise the loop below would delete the existing
        // authority and find no temporary file to replace it.
        if (!haveCa) {
            made << caKey << c.caFile;
        }
        for (const QString& f : made) {
            // QFile::rename() does not overwrite, so the old file has to go first.
            QFile::remove(f);
            if (!QFile::rename(f + part, f)) {
                throw CertificateError("cannot store " + f.toStdString());
            }
        }
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
    return c;
}

QSslConfiguration Certificates::serverConfiguration() const
{
    const QList<QSslCertificate> chain = QSslCertificate::fromData(readAll(certificateFile));
    const QSslKey key(readAll(keyFile), QSsl::Ec);
    if (chain.isEmpty() || key.isNull()) {
        throw CertificateError("the server certificate or its key in the data folder is unreadable");
    }
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // The server certificate alone is presented, so clients must already know the authority.
    ssl.setLocalCertificate(chain.first());
    ssl.setPrivateKey(key);
    // The peer here is the client, which is not asked for a certificate.
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    return ssl;
}

} // namespace devservice
