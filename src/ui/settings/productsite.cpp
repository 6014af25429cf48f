#include "ui/settings/productsite.h"

#include <QDesktopServices>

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

bool openProductSite()
{
    const auto url = parseProductSiteAddress(productSiteAddress());
    if (!url)
        return false;
    QDesktopServices::openUrl(*url);
    return true;
}

} // namespace vesper
