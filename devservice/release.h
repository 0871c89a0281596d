#pragma once

#include "service_config.h"

#include <QString>

#include <optional>

namespace devservice {

// The installer the configured release offers, under /releases/.
struct ReleaseFiles {
    QString name;          // "pelarin-<release name>.run"
    QString path;          // the installer in the data folder
    QString signaturePath; // path + ".sig"; empty without a signing key
};

// Writes the installer of a release of type 0 with an installer size: a
// shell script that says what it is, then filler up to the size; signs it
// (Ed25519ph, libsodium's multi-part form) with the 64-byte secret key in
// `keyFile` when that is readable. Nothing for other releases. Throws
// std::runtime_error when the files cannot be written.
std::optional<ReleaseFiles> prepareRelease(const ReleaseConfig& release, const QString& dataDir,
                                           const QString& keyFile);

// The installer's file name for a release name: characters outside
// [A-Za-z0-9._-] become '_'.
QString releaseFileName(const QString& releaseName);

} // namespace devservice
