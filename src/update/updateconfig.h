#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace vesper {

/// Where the updater looks and what it trusts.
struct UpdateConfig {
    /// The version manifest's address.
    QUrl manifestUrl;
    /// Ed25519 public key (32 bytes) whose signature every release archive
    /// must carry; empty when the build has none.
    QByteArray releasePublicKey;
    /// Folder of "Vesper-update.tar.gz", "Vesper-staging" and the helper.
    QString tempDir;

    /// The deployment values fixed at build time (CMake cache variables
    /// VESPER_UPDATE_MANIFEST_URL and VESPER_RELEASE_PUBLIC_KEY), and
    /// "vesper-update-<uid>" in the system's temporary folder (owner-only).
    /// VESPER_UPDATE_MANIFEST_URL in the environment replaces the manifest's address (to try a
    /// release served locally); the public key cannot be replaced.
    static UpdateConfig deployment();
};

/// The manifest address and release public key (base64) fixed at build time.
QString deployedManifestAddress();
QString deployedReleasePublicKey();

} // namespace vesper
