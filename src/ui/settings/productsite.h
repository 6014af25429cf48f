#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace vesper {

/// The product web site shown in the settings footer. Both values are
/// deployment settings, fixed at build time (CMake cache variables
/// VESPER_PRODUCT_SITE_NAME and VESPER_PRODUCT_SITE_ADDRESS).
QString productSiteName();
QString productSiteAddress();

/// `address` as a URL when it is an absolute https address with a host;
/// nothing otherwise.
std::optional<QUrl> parseProductSiteAddress(const QString &address);

/// Where the installed README lies for the application in `applicationDir`
/// (the folder of the running binary): `<prefix>/share/doc/vesper/README.md`.
QString installedReadmePath(const QString &applicationDir);

/// The help on permissions: the installed README when it is there, else the
/// product web site (none when its address is not valid).
std::optional<QUrl> helpLocation(const QString &applicationDir);

/// Opens the product web site in the default browser; does nothing when the
/// configured address is not a valid https address. Returns whether it asked
/// the desktop to open it.
bool openProductSite();

} // namespace vesper
