/*
 * Gives the product site's name and address from build-time macros; compilation stops if either
 * macro is undefined. An address is accepted only when strict parsing yields an https URL with a
 * host. The help location prefers the README installed under the binary's prefix.
 */
#include "ui/settings/productsite.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

#ifndef VESPER_PRODUCT_SITE_NAME
#error "VESPER_PRODUCT_SITE_NAME is set by src/ui/settings/CMakeLists.txt"
#endif
#ifndef VESPER_PRODUCT_SITE_ADDRESS
#error "VESPER_PRODUCT_SITE_ADDRESS is set by src/ui/settings/CMakeLists.txt"
#endif

namespace vesper {

QString productSiteName()
{
    return QStringLiteral(VESPER_PRODUCT_SITE_NAME);
}

QString productSiteAddress()
{
    return QStringLiteral(VESPER_PRODUCT_SITE_ADDRESS);
}

std::optional<QUrl> parseProductSiteAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString installedReadmePath(const QString &applicationDir)
{
    // cleanPath folds the "..": "/usr/bin" gives "/usr/share/doc/vesper/README.md".
    return QDir::cleanPath(applicationDir + QStringLiteral("/../share/doc/vesper/README.md"));
}

std::optional<QUrl> helpLocation(const QString &applicationDir)
{
    const QString readme = installedReadmePath(applicationDir);
    // isFile is false for a missing path and for a directory of that name.
    if (QFileInfo(readme).isFile())
        return QUrl::fromLocalFile(readme);
    return parseProductSiteAddress(productSiteAddress());
}

bool openProductSite()
{
    const auto url = parseProductSiteAddress(productSiteAddress());
    if (!url)
        return false;
    QDesktopServices::openUrl(*url);
    return true;
}

} // namespace vesper
