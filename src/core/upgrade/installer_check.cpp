/*
 * Decides whether an installer file carries a signature this system accepts, and keeps the file
 * fixed around that decision. systemInstallerCheck picks the check: Authenticode on Windows,
 * codesign and spctl on macOS, an Ed25519 signature fetched from beside the installer on Linux,
 * and a constant refusal on phones. Separately, preparePrivateFolder makes the folder,
 * sealInstaller makes a file read-only and returns its identity, and sealedInstaller reads that
 * identity again for comparison. On Unix these work on an open descriptor, so that the object
 * examined is the object changed.
 */
#include "upgrade/installer_check.h"

#include "platform/process_runner.h"
#include "upgrade/downloader.h"

#if defined(_WIN32)
#include "upgrade/authenticode_win.h"
#endif

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>

#include <chrono>
#include <sodium.h>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcInstaller, "pelarin.installer")

// Made by the build (the configured key, or the local development key).
#include "release_public_key.h"

namespace pelarin {

namespace {
// Bytes hashed between two returns to the event loop: larger blocks hold up the window longer,
// smaller ones add more pauses.
constexpr qint64 chunkBytes = 1 << 20;
} // namespace

QByteArray releasePublicKey()
{
    // The length is not checked here; verifyFile refuses a key of the wrong size.
    return QByteArray::fromBase64(QByteArrayLiteral(PELARIN_RELEASE_PUBLIC_KEY));
}

bool developmentReleaseKey()
{
#if defined(PELARIN_RELEASE_KEY_CONFIGURED)
    return false;
#else
    return true;
#endif
}

QString versionText()
{
    QString text = QStringLiteral("pelarin " PELARIN_VERSION);
    if (developmentReleaseKey()) {
        text += QStringLiteral(" (development build: installers are checked against the key this build "
                               "made for itself, not a release key)");
    }
    return text;
}

#if defined(Q_OS_UNIX)
namespace {
// Opened without following a link, and without waiting on a pipe put in its place.
int openNoFollow(const QString& path, int flags)
{
    // O_NOFOLLOW concerns the last part of the path only; links in the folders above are resolved
    // as usual. The caller owns the descriptor and must close it.
    return ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

// Asks the descriptor, not the path, so swapping the name meanwhile changes nothing. A link count
// other than 1 is refused because the file could then be reached under a second name. The identity
// is device, inode, size and modification time in nanoseconds: 5 s and 7 ns become 5'000'000'007.
// st is filled for the caller, who may need the mode.
std::optional<InstallerIdentity> regularFileOfOurs(int fd, struct stat& st)
{
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        return std::nullopt;
    }
#if defined(Q_OS_DARWIN)
    const struct timespec& modified = st.st_mtimespec;
#else
    const struct timespec& modified = st.st_mtim;
#endif
    return InstallerIdentity{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                             qint64(modified.tv_sec) * 1'000'000'000 + modified.tv_nsec};
}
} // namespace

bool preparePrivateFolder(const QString& path)
{
    const QFileInfo info(path);
    // Only the parents are made here, with default permissions; the folder itself comes from mkdir
    // below, private from its first moment.
    if (!QDir().mkpath(info.absolutePath())) {
        qCWarning(lcInstaller) << "cannot make" << info.absolutePath();
        return false;
    }
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    // An existing entry is no error yet: whether it is a real folder of this user is settled
    // below, on the opened descriptor.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcInstaller) << "cannot make" << path << std::strerror(errno);
        return false;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        qCWarning(lcInstaller) << path << "is not a folder (a link?):" << std::strerror(errno);
        return false;
    }
    const auto closeFolder = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        qCWarning(lcInstaller) << path << "belongs to another user";
        return false;
    }
    // Any bit for group or others triggers the change: 0755 & 077 leaves 055, so the mode becomes
    // 0700, while 0700 leaves 0 and is not touched.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        qCWarning(lcInstaller) << "cannot close" << path << "to others:" << std::strerror(errno);
        return false;
    }
    return true;
}

std::optional<InstallerIdentity> sealInstaller(const QString& path)
{
    const int fd = openNoFollow(path, O_RDONLY);
    if (fd < 0) {
        return std::nullopt;
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    std::optional<InstallerIdentity> identity = regularFileOfOurs(fd, st);
    // Leaves mode 0400. The identity was read before this, yet stays valid: changing the mode does
    // not touch the modification time. If the change fails no identity is returned, so a caller
    // never holds one for an unsealed file.
    if (identity && ::fchmod(fd, S_IRUSR) != 0) {
        identity.reset();
    }
    return identity;
}

std::optional<InstallerIdentity> sealedInstaller(const QString& path)
{
    const int fd = openNoFollow(path, O_RDONLY);
    if (fd < 0) {
        return std::nullopt;
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    const std::optional<InstallerIdentity> identity = regularFileOfOurs(fd, st);
    // The mode must be exactly 0400, special bits included: 0600 or 0440 gives nothing, as does a
    // file that fails the checks of regularFileOfOurs.
    if (!identity || (st.st_mode & 07777) != S_IRUSR) {
        return std::nullopt;
    }
    return identity;
}
#else
// Under the user's own profile, which only the user may enter.
bool preparePrivateFolder(const QString& path)
{
    return QDir().mkpath(path);
}

std::optional<InstallerIdentity> sealInstaller(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || !QFile::setPermissions(path, QFileDevice::ReadOwner)) {
        return std::nullopt;
    }
    // Device and inode are left at 0 here, so two identities differ only by size and modification
    // time. That time has millisecond steps, scaled to the unit used on Unix: 1500 ms become
    // 1'500'000'000.
    return InstallerIdentity{0, 0, info.size(), info.lastModified().toMSecsSinceEpoch() * 1'000'000};
}

std::optional<InstallerIdentity> sealedInstaller(const QString& path)
{
    const QFileInfo info(path);
    // A file that has become writable again no longer counts as sealed.
    if (!info.isFile() || info.isSymLink() || info.isWritable()) {
        return std::nullopt;
    }
    return InstallerIdentity{0, 0, info.size(), info.lastModified().toMSecsSinceEpoch() * 1'000'000};
}
#endif

// Keeps a pointer to the downloader, which must outlive this check and any verify() still running.
Ed25519Check::Ed25519Check(Downloader& downloader, QByteArray publicKey)
    : m_downloader(&downloader)
    , m_publicKey(std::move(publicKey))
{
}

QCoro::Task<bool> Ed25519Check::verify(QString file, QUrl source)
{
    QUrl signatureUrl = source;
    // Only the path grows: /a/setup.bin becomes /a/setup.bin.sig, and a query in the address stays
    // as it is.
    signatureUrl.setPath(source.path() + QStringLiteral(".sig"));
    QByteArray signature;
    try {
        // One byte more than a signature: a longer answer is no signature.
        signature = co_await m_downloader->fetch(signatureUrl, signatureBytes + 1);
    } catch (const std::exception& e) {
        // Whatever goes wrong in fetching, from no network to an answer that is too long, ends as
        // "not verified" and not as an exception.
        qCDebug(lcInstaller) << "no signature for the installer:" << e.what();
        co_return false;
    }
    co_return co_await verifyFile(file, signature, m_publicKey);
}

QCoro::Task<bool> Ed25519Check::verifyFile(QString file, QByteArray signature, QByteArray publicKey)
{
    // The sizes must be checked first, since libsodium takes both as bare pointers and reads its
    // fixed lengths from them. sodium_init() returns 1 when it was already initialised, so only a
    // negative value is a failure.
    if (signature.size() != signatureBytes || publicKey.size() != crypto_sign_PUBLICKEYBYTES ||
        sodium_init() < 0) {
        co_return false;
    }
    QFile in;
#if defined(Q_OS_UNIX)
    const int fd = openNoFollow(file, O_RDONLY);
    struct stat st {};
    if (fd < 0) {
        co_return false;
    }
    // Once open() succeeds the QFile owns the descriptor and closes it; on any failure it is
    // closed by hand. The test for a regular file also turns away a pipe, which the non-blocking
    // open lets through.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        co_return false;
    }
#else
    in.setFileName(file);
    if (!in.open(QIODevice::ReadOnly)) {
        co_return false;
    }
#endif
    // The multi-part interface is the prehashed variant, Ed25519ph. A signature has to be made
    // with the same interface; one from crypto_sign_detached over the same file does not verify.
    crypto_sign_state state;
    crypto_sign_init(&state);
    QByteArray chunk(chunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 read = in.read(chunk.data(), chunkBytes);
        // A read error must not pass for the end of the file, or only the first part would be
        // judged.
        if (read < 0) {
            co_return false;
        }
        if (read == 0) {
            break;
        }
        // Only the bytes just read are hashed, as the buffer may hold older data behind them. A
        // file of 2.5 MiB can take rounds of 1, 1 and 0.5 MiB, then a read of 0 ends the loop.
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
    // The "--" ends the options, so a file name that starts with a dash is not taken for one.
    codesign.arguments = QStringList{QStringLiteral("--verify"), QStringLiteral("--deep"),
                                     QStringLiteral("--strict"), QStringLiteral("--"), file};
    // Gatekeeper's assessment type follows the kind of file.
    QStringList assess{QStringLiteral("--assess")};
    // The suffix is compared with case, so a name ending in .PKG is assessed as "execute".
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
        // Both tools must exit with 0, and spctl is not started once codesign has refused.
        if (co_await ProcessRunner::run(codesign) != 0) {
            co_return false;
        }
        co_return co_await ProcessRunner::run(spctl) == 0;
    } catch (const ProcessError& e) {
        // A tool that could not be run counts as a failed check.
        qCDebug(lcInstaller) << "signature check not run:" << e.what();
        co_return false;
    }
}

QCoro::Task<bool> AuthenticodeCheck::verify(QString file, QUrl)
{
#if defined(_WIN32)
    // Nothing is awaited here: the check, revocation included, runs to its end on the calling
    // thread.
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
    // False means "not verified", so no file ever passes this check.
    QCoro::Task<bool> verify(QString, QUrl) override { co_return false; }
};
} // namespace

std::unique_ptr<InstallerCheck> systemInstallerCheck(Os os, Downloader& downloader)
{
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
    // Also reached by a value outside the enumeration, so an unknown system refuses and the caller
    // never gets null.
    return std::make_unique<NoCheck>();
}

} // namespace pelarin
