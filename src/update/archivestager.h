#pragma once

#include <QString>

#include <optional>

namespace vesper {

/// Unpacks a release archive (.tar.gz) into `stagingDir`, which must exist and
/// be empty. The whole archive is read once before anything is written: a
/// member with an absolute path or a ".." component, a link whose target is
/// absolute or leads outside the staging folder, or a member that is not a
/// file, folder or link refuses the archive and nothing is written. Nothing is
/// ever written through a link. Returns nothing on success, else why it failed.
std::optional<QString> stageArchive(const QString &archivePath, const QString &stagingDir);

/// Whether `member` (a path inside an archive) names a place inside the
/// archive's root: relative, without "..", not empty.
bool isSafeMemberPath(const QString &member);
/// Whether a link stored at `member` whose target is `target` stays inside the
/// archive's root.
bool isSafeLinkTarget(const QString &member, const QString &target);

} // namespace vesper
