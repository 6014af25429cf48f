#include "update/installkind.h"

#include <QFileInfo>

namespace vesper {

InstallKind detectInstallKind(const QString &applicationDir)
{
    // applicationDir comes from the executable's real path, so a link to the
    // binary elsewhere still finds the package's files.
    const QFileInfo marker(applicationDir + QLatin1Char('/') + QLatin1String(kPackageMarkerPath));
    return marker.isFile() ? InstallKind::PackageManager : InstallKind::SelfUpdating;
}

} // namespace vesper
