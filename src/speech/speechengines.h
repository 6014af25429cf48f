#pragma once

#include "models/whispermodelinfo.h"
#include "speech/speechmodel.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace vesper {

class SpeechProvider;

/// One speech engine Vesper reads models with, as every caller sees it.
struct SpeechEngineInfo {
    SpeechEngine id;
    QString name;    ///< its word on the command line ("whisper")
    QString logName; ///< how its log lines start ("Whisper")
    /// Reads one of its model files, after `fileProblem`; any thread.
    SpeechModelLoader load;
    /// The check its files pass before its library sees them: the reason a
    /// file is refused, or nothing.
    std::optional<QString> (*fileProblem)(const QString &path);
    /// A provider of its own with the model file `path` read at once (logged).
    std::unique_ptr<SpeechProvider> (*withModel)(const QString &path);
};

/// The engines, in one table, the default (Whisper) first. Adding an engine
/// is one `SpeechModel` in engines/ and one line here.
const std::vector<SpeechEngineInfo> &speechEngines();
/// The entry of `id`.
const SpeechEngineInfo &speechEngine(SpeechEngine id);
/// The engine a command line names ("whisper", "parakeet"), or null.
const SpeechEngineInfo *speechEngineNamed(const QString &name);
/// Reads `path` with the engine the catalogue names for its file
/// (`ModelCatalogue::engineFor`); any thread.
std::shared_ptr<SpeechModel> loadSpeechModel(const QString &path);
/// The application's provider: nothing loaded yet, each file read by the
/// engine the catalogue names for it, the shipped models looked for from
/// `applicationDir`.
std::unique_ptr<SpeechProvider> makeSpeechProvider(const QString &applicationDir);

} // namespace vesper
