#pragma once

#include <QSslConfiguration>
#include <QString>

#include <stdexcept>

namespace devservice {

class CertificateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The service's own certificate authority and the server certificate for
// 127.0.0.1/localhost it signs, kept in the data folder: ca.pem (what clients
// trust), ca.key, server.pem, server.key. Made with the openssl command on
// first start; the keys are readable by their owner only.
struct Certificates {
    QString caFile;
    QString certificateFile;
    QString keyFile;

    static Certificates ensure(const QString& dataDir);
    QSslConfiguration serverConfiguration() const;
};

} // namespace devservice
