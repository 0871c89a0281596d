#pragma once

#include "platform/os.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>

namespace pelarin {

class Downloader;

// Decides whether a downloaded installer may be opened: the operating
// system's own code-signature check where it has one, our detached signature
// on Linux. Never throws: a check that cannot be made fails.
class InstallerCheck {
public:
    virtual ~InstallerCheck() = default;
    // `source` is the address the file was downloaded from.
    virtual QCoro::Task<bool> verify(QString file, QUrl source) = 0;
};

// Linux: an Ed25519ph signature (libsodium's multi-part form, so the file is
// hashed in pieces rather than held in memory) of the file's bytes, fetched
// from the installer's address + ".sig", against a key built into the client.
class Ed25519Check final : public InstallerCheck {
public:
    static constexpr qint64 signatureBytes = 64;

    Ed25519Check(Downloader& downloader, QByteArray publicKey);
    QCoro::Task<bool> verify(QString file, QUrl source) override;

    // The check of the bytes alone.
    static QCoro::Task<bool> verifyFile(QString file, QByteArray signature, QByteArray publicKey);

private:
    Downloader* m_downloader;
    QByteArray m_publicKey;
};

// macOS: `codesign --verify --deep --strict` and `spctl --assess`, both must pass.
class CodesignCheck final : public InstallerCheck {
public:
    explicit CodesignCheck(QString codesign = QStringLiteral("/usr/bin/codesign"),
                           QString spctl = QStringLiteral("/usr/sbin/spctl"))
        : m_codesign(std::move(codesign))
        , m_spctl(std::move(spctl))
    {
    }
    QCoro::Task<bool> verify(QString file, QUrl source) override;

private:
    QString m_codesign;
    QString m_spctl;
};

// Windows: the Authenticode signature embedded in the file, by WinVerifyTrust.
// Built for another system it accepts nothing.
class AuthenticodeCheck final : public InstallerCheck {
public:
    QCoro::Task<bool> verify(QString file, QUrl source) override;
};

// The public key the build was configured with (32 bytes; empty when the
// build has none, and then nothing passes on Linux).
QByteArray releasePublicKey();

// The check of the given system; nothing (all refused) for the phones,
// whose own installers check their packages.
std::unique_ptr<InstallerCheck> systemInstallerCheck(Os os, Downloader& downloader);

} // namespace pelarin
