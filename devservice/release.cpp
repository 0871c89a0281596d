/*
 * Makes a stand-alone installer for the configured release in the data folder and, given a key, a
 * signature beside it. prepareRelease builds the bytes once in memory, writes them, then signs
 * that same buffer, so the signature fits the file without reading it back. The returned names and
 * paths are what the service later compares with a requested name and reads from disk.
 */
#include "release.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>

#include <sodium.h>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcRelease, "devservice.release")

namespace devservice {

namespace {
// QSaveFile writes to a temporary file and puts it under the final name only at commit(), so a
// failed write leaves an earlier file as it was.
void writeAll(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// The script has priority over the configured size: with an installerSize of 10 the result is the
// whole script, not its first 10 bytes.
QByteArray installerBytes(const ReleaseConfig& release)
{
    QByteArray script = "#!/bin/sh\n"
                        "# Pelarin " +
                        release.name.toUtf8() +
                        ", an installer made by the development service.\n"
                        "echo 'Pelarin " +
                        release.name.toUtf8() +
                        ": nothing to install (development service)'\n"
                        "exit 0\n"
                        "# filler up to the configured size follows\n";
    // Filler of a fixed pattern: the same release gives the same bytes.
    QByteArray data(qMax<qint64>(release.installerSize, script.size()), '\0');
    std::copy(script.cbegin(), script.cend(), data.begin());
    // The letter depends only on the offset. 7919 % 26 is 15, so from an offset divisible by 26
    // the letters run A, P, E, T and so on, through all 26 before repeating.
    for (qsizetype i = script.size(); i < data.size(); ++i) {
        data[i] = char('A' + (i * 7919) % 26);
    }
    return data;
}
} // namespace

// Replacing separators keeps the name a single path component: "1.2 beta/3" gives
// "pelarin-1.2_beta_3.run". Different release names can end up with the same file name.
QString releaseFileName(const QString& releaseName)
{
    QString safe = releaseName;
    for (QChar& c : safe) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                             (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                             (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                             c == QLatin1Char('-') || c == QLatin1Char('_');
        if (!allowed) {
            c = QLatin1Char('_');
        }
    }
    return QStringLiteral("pelarin-") + safe + QStringLiteral(".run");
}

std::optional<ReleaseFiles> prepareRelease(const ReleaseConfig& release, const QString& dataDir,
                                           const QString& keyFile)
{
    // Leaves before touching the disk, so files of an earlier release stay in the folder but are
    // not offered.
    if (release.type != 0 || release.installerSize <= 0) {
        return std::nullopt;
    }
    const QDir dir(QDir(dataDir).filePath(QStringLiteral("releases")));
    if (!dir.mkpath(QStringLiteral("."))) {
        throw std::runtime_error("cannot make " + dir.path().toStdString());
    }
    ReleaseFiles files;
    files.name = releaseFileName(release.name);
    files.path = dir.filePath(files.name);
    const QByteArray data = installerBytes(release);
    writeAll(files.path, data);

    QFile key(keyFile);
    // A missing key is no error. The old signature has to go, because the installer has just been
    // rewritten and a signature from an earlier run need not match it. signaturePath stays empty,
    // which tells the caller there is none.
    if (keyFile.isEmpty() || !key.open(QIODevice::ReadOnly)) {
        qCWarning(lcRelease) << "no release key" << keyFile << "- the installer is not signed";
        QFile::remove(files.path + QStringLiteral(".sig"));
        return files;
    }
    const QByteArray secret = key.readAll();
    // Unlike a missing key, one of the wrong length stops the preparation. sodium_init() returns 1
    // when the library is already initialised, so only a negative result is a failure.
    if (secret.size() != crypto_sign_SECRETKEYBYTES || sodium_init() < 0) {
        throw std::runtime_error("the release key " + keyFile.toStdString() +
                                 " is not a libsodium secret key");
    }
    // The multi-part form signs a hash of the data, so a checker must use the matching multi-part
    // verification; crypto_sign_verify_detached would reject this signature.
    crypto_sign_state state;
    crypto_sign_init(&state);
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<unsigned long long>(data.size()));
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_final_create(&state, reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(secret.constData()));
    files.signaturePath = files.path + QStringLiteral(".sig");
    writeAll(files.signaturePath, signature);
    return files;
}

} // namespace devservice
