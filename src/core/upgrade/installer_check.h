#pragma once

#include "platform/os.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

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

    // The check of the bytes alone, read without following a link.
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
// Whether that key is the one the build made for itself (no release key was
// configured): such a build opens only installers signed on the build machine.
bool developmentReleaseKey();
// What `pelarin --version` prints: the version, and for a build with the
// development key that it is a development build.
QString versionText();

// Which file a downloaded installer is, so that another file in its place
// shows: the device and inode numbers, the size and the time of its last change.
struct InstallerIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    bool operator==(const InstallerIdentity&) const = default;
};

// Makes the folder that downloaded installers go to (mode 0700, parents as
// needed), or takes an existing one if it is a real folder of this user;
// one that others may enter is closed to them. Nobody else can then plant a
// link there or swap the file between its check and its opening. False when
// the folder cannot be used (logged).
bool preparePrivateFolder(const QString& path);
// Makes the downloaded file read-only and gives its identity; nothing when it
// is not a regular file of this user linked once (a link is never followed).
std::optional<InstallerIdentity> sealInstaller(const QString& path);
// The identity of a sealed installer; nothing when the file is no longer a
// read-only regular file of this user.
std::optional<InstallerIdentity> sealedInstaller(const QString& path);

// The check of the given system; nothing (all refused) for the phones,
// whose own installers check their packages.
std::unique_ptr<InstallerCheck> systemInstallerCheck(Os os, Downloader& downloader);

} // namespace pelarin
