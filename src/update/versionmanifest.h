#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace vesper {

/// One release of the version manifest. "dmgURL" and "dmgSizeBytes" keep the
/// names the manifest shares with the other platform's releases; here they
/// name the release archive (.tar.gz).
struct AppVersionInfo {
    QString version;
    qint64 build = 0; ///< required, not used
    QString date;     ///< required, not used
    QString minOS;    ///< required, not used
    QString dmgURL;   ///< absolute https address of the archive
    qint64 dmgSizeBytes = 0;
    QString sha256; ///< hexadecimal, any case; empty means none given
    QString releaseNotes;
    /// Base64 Ed25519 detached signature of the archive; optional.
    QString signature;

    QJsonObject toJson() const;
    bool operator==(const AppVersionInfo &) const = default;
};

/// The manifest's root object.
struct VersionManifest {
    QString latest;
    QList<AppVersionInfo> versions;

    /// Decodes a manifest. Every key but "signature" is required with its JSON
    /// type; other keys are ignored. On failure returns nothing and, when
    /// `error` is given, describes what was wrong and where.
    static std::optional<VersionManifest> decode(const QByteArray &json, QString *error = nullptr);
    QByteArray encode() const;
};

} // namespace vesper
