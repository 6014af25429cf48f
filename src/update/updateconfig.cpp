#include "update/updateconfig.h"

#include "update/releaseverifier.h"

#include <QDir>

#include <unistd.h>

#ifndef VESPER_UPDATE_MANIFEST_URL
#error "VESPER_UPDATE_MANIFEST_URL is set by src/update/CMakeLists.txt"
#endif
#ifndef VESPER_RELEASE_PUBLIC_KEY
#error "VESPER_RELEASE_PUBLIC_KEY is set by src/update/CMakeLists.txt"
#endif

namespace vesper {

QString deployedManifestAddress()
{
    return QStringLiteral(VESPER_UPDATE_MANIFEST_URL);
}

QString deployedReleasePublicKey()
{
    return QStringLiteral(VESPER_RELEASE_PUBLIC_KEY);
}

UpdateConfig UpdateConfig::deployment()
{
    UpdateConfig config;
    const QString override = qEnvironmentVariable("VESPER_UPDATE_MANIFEST_URL");
    config.manifestUrl =
        QUrl(override.isEmpty() ? deployedManifestAddress() : override, QUrl::StrictMode);
    config.releasePublicKey = decodeReleasePublicKey(deployedReleasePublicKey());
    // A folder of this user's own inside the temporary folder: the names of
    // the files in it are fixed, so nobody else may be able to place them.
    config.tempDir = QDir::tempPath() + QStringLiteral("/vesper-update-%1").arg(::getuid());
    return config;
}

} // namespace vesper
