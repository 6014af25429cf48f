#pragma once

#include <QString>

namespace vesper {

/// Who updates this copy of Vesper.
enum class InstallKind {
    /// Installed from source (`make install`) or from a release archive
    /// (`make dist`): the self-updater replaces it.
    SelfUpdating,
    /// Installed by a system package: its package manager updates it, and
    /// Vesper fetches nothing.
    PackageManager,
};

/// The file a system package installs, relative to the installed application
/// (the folder holding bin/vesper). Neither `make install` nor the release
/// archive carries it.
inline constexpr char kPackageMarkerPath[] = "share/vesper/package-manager";

/// The kind of the installation at `applicationDir`: PackageManager when the
/// package's marker file is there.
InstallKind detectInstallKind(const QString &applicationDir);

} // namespace vesper
