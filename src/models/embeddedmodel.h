#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vesper {

/// A folder the models shipped with the application may lie in, and the
/// word the log has always named it by ("bundle", "Resources").
struct EmbeddedModelFolder {
    QString path;
    QString logWord;
};

/// The folders searched for a model shipped with the application whose
/// executable lies in `applicationDir`, in order:
///   1. `<app>/../share/vesper/models` (the install tree; "bundle")
///   2. `<app>/../Resources`, when there is one (an unpacked archive of the
///      older layout; "Resources")
///   3. `<app>/../models` (the build tree: `<build>/bin/vesper`, filled by
///      scripts/embedded-model.sh; "Resources")
/// None for an empty `applicationDir`.
std::vector<EmbeddedModelFolder> embeddedModelFolders(const QString &applicationDir);

/// A shipped model file found.
struct EmbeddedModel {
    QString path;
    QString name;    ///< the file name without ".bin" ("ggml-small")
    QString logWord; ///< its folder's (EmbeddedModelFolder::logWord)
    /// The log line that announces its loading
    /// ("Whisper: Chargement modèle ggml-small depuis bundle").
    QString announcement() const;
};

/// The one search for a shipped file: `fileName` in the first of
/// embeddedModelFolders(`applicationDir`) that holds it as a regular file.
/// Nothing for a name that is not a plain file name (separators, "." or "..").
std::optional<EmbeddedModel> findEmbeddedModel(const QString &fileName,
                                               const QString &applicationDir);

/// The models the application ships, in the order they are looked for.
const QStringList &embeddedModelNames();

/// The model the application in `applicationDir` ships: the first of
/// embeddedModelNames() found (each looked for in every folder in turn).
std::optional<EmbeddedModel> findShippedModel(const QString &applicationDir);

/// For the running program: where the shipped file `filename` is looked for,
/// in order (none for a name that is not plain).
QStringList embeddedModelSearchPaths(const QString &filename);

/// For the running program: the shipped file `filename`, or an empty string.
QString findEmbeddedModel(const QString &filename);

} // namespace vesper
