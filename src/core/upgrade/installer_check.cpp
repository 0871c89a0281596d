/*
 * Reduces the question whether a downloaded file may be opened to a single bool.
 * systemInstallerCheck picks one implementation for the given system, and its verify either hashes
 * the file here against a fetched signature, runs two system tools in turn, or calls the
 * Authenticode helper. Refusal is the fallback: a failed fetch, an unreadable file or a
 * ProcessError ends as false rather than as an exception. Ed25519Check is the one check that uses
 * the downloader.
 */
#include "upgrade/installer_check.h"

#include "platform/process_runner.h"
#include "upgrade/downloader.h"

#if defined(_WIN32)
#include "upgrade/authenticode_win.h"
#endif

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QLoggingCategory>

#include <chrono>
#include <sodium.h>

Q_LOGGING_CATEGORY(lcInstaller, "pelarin.installer")

// Made by the build (the configured key, or the local development key).
#include "release_public_key.h"

namespace pelarin {

namespace {
// One MiB is both the size of the read buffer and the amount hashed between two returns to the
// event loop.
constexpr qint64 chunkBytes = 1 << 20;
} // namespace

QByteArray releasePublicKey()
{
    // The decoded length is not checked here; verifyFile turns away a key of any length but
    // crypto_sign_PUBLICKEYBYTES.
    return QByteArray::fromBase64(QByteArrayLiteral(PELARIN_RELEASE_PUBLIC_KEY));
}

// Only a pointer to the downloader is kept, so it must outlive this check and any verify still
// running.
Ed25519Check::Ed25519Check(Downloader& downloader, QByteArray publicKey)
    : m_downloader(&downloader)
    , m_publicKey(std::move(publicKey))
{
}

QCoro::Task<bool> Ed25519Check::verify(QString file, QUrl source)
{
    QUrl signatureUrl = source;
    // Only the path is extended, so a query stays behind it: /a/setup.run?x=1 becomes
    // /a/setup.run.sig?x=1.
    signatureUrl.setPath(source.path() + QStringLiteral(".sig"));
    QByteArray signature;
    try {
        // One byte more than a signature: a longer answer is no signature.
        signature = co_await m_downloader->fetch(signatureUrl, signatureBytes + 1);
    } catch (const std::exception& e) {
        qCDebug(lcInstaller) << "no signature for the installer:" << e.what();
        co_return false;
    }
    co_return co_await verifyFile(file, signature, m_publicKey);
}

QCoro::Task<bool> Ed25519Check::verifyFile(QString file, QByteArray signature, QByteArray publicKey)
{
    // Lengths come first because the libsodium calls below take bare pointers and would read past
    // a shorter buffer. sodium_init returns 1 when the library is already set up, so only a
    // negative result is a failure.
    if (signature.size() != signatureBytes || publicKey.size() != crypto_sign_PUBLICKEYBYTES ||
        sodium_init() < 0) {
        co_return false;
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        co_return false;
    }
    crypto_sign_state state;
    crypto_sign_init(&state);
    // The buffer can stay uninitialised because only the bytes just read are hashed.
    QByteArray chunk(chunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 read = in.read(chunk.data(), chunkBytes);
        // Negative means a read error and zero the end of the file: 2.5 MiB is hashed as 1 MiB, 1
        // MiB and 512 KiB before the zero.
        if (read < 0) {
            co_return false;
        }
        if (read == 0) {
            break;
        }
        crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(chunk.constData()),
                           static_cast<unsigned long long>(read));
        // The window keeps drawing while a large file is hashed.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    const bool good =
        crypto_sign_final_verify(&state, reinterpret_cast<const unsigned char*>(signature.constData()),
                                 reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
    co_return good;
}

QCoro::Task<bool> CodesignCheck::verify(QString file, QUrl)
{
    // Named commands: GCC 12 mishandles braced lists inside a co_await expression.
    Command codesign;
    codesign.program = m_codesign;
    codesign.arguments = QStringList{QStringLiteral("--verify"), QStringLiteral("--deep"),
                                     QStringLiteral("--strict"), QStringLiteral("--"), file};
    // Gatekeeper's assessment type follows the kind of file.
    QStringList assess{QStringLiteral("--assess")};
    // The file name's ending picks the type, so a.pkg gives --assess --type install -- a.pkg.
    if (file.endsWith(QLatin1String(".pkg"))) {
        assess << QStringLiteral("--type") << QStringLiteral("install");
    } else if (file.endsWith(QLatin1String(".dmg"))) {
        assess << QStringLiteral("--type") << QStringLiteral("open") << QStringLiteral("--context")
               << QStringLiteral("context:primary-signature");
    } else {
        assess << QStringLiteral("--type") << QStringLiteral("execute");
    }
    assess << QStringLiteral("--") << file;
    Command spctl;
    spctl.program = m_spctl;
    spctl.arguments = assess;
    try {
        // spctl starts only after codesign has exited with 0; any other exit code already settles
        // the answer.
        if (co_await ProcessRunner::run(codesign) != 0) {
            co_return false;
        }
        co_return co_await ProcessRunner::run(spctl) == 0;
    } catch (const ProcessError& e) {
        qCDebug(lcInstaller) << "signature check not run:" << e.what();
        co_return false;
    }
}

QCoro::Task<bool> AuthenticodeCheck::verify(QString file, QUrl)
{
#if defined(_WIN32)
    co_return verifyAuthenticode(file.toStdWString());
#else
    Q_UNUSED(file)
    co_return false;
#endif
}

namespace {
// The phones' own package installers verify what they install.
class NoCheck final : public InstallerCheck {
public:
    QCoro::Task<bool> verify(QString, QUrl) override { co_return false; }
};
} // namespace

std::unique_ptr<InstallerCheck> systemInstallerCheck(Os os, Downloader& downloader)
{
    // There is no default label, so compilers that check enum switches can point out an Os value
    // added later. Until it has a case of its own, such a value falls through to NoCheck and is
    // refused.
    switch (os) {
    case Os::Windows:
        return std::make_unique<AuthenticodeCheck>();
    case Os::MacOS:
        return std::make_unique<CodesignCheck>();
    case Os::Linux:
        return std::make_unique<Ed25519Check>(downloader, releasePublicKey());
    case Os::Android:
    case Os::IOS:
        break;
    }
    return std::make_unique<NoCheck>();
}

} // namespace pelarin
