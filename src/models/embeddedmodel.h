#pragma once

#include <QString>
#include <QStringList>

namespace vesper {

/// Where the model shipped with the application may lie, in search order:
///   1. `<exe dir>/../share/vesper/models/<filename>` (installed layout)
///   2. `<exe dir>/../models/<filename>` (build tree: `<build>/bin/vesper`,
///      filled by scripts/embedded-model.sh)
/// Empty for a file name that is not a plain name (separators, "." or "..").
QStringList embeddedModelSearchPaths(const QString &filename);

/// The first search path holding a regular file, or an empty string.
QString findEmbeddedModel(const QString &filename);

} // namespace vesper
