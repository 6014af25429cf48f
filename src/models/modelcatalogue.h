#pragma once

#include "models/whispermodelinfo.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace vesper {

class SpeechModelHost;

/// One model file to try, and the log line that announces it (may be empty).
struct ModelCandidate {
    QString path;
    QString announcement;

    friend bool operator==(const ModelCandidate &, const ModelCandidate &) = default;
};

/// Which speech model the application reads, and with which engine: the
/// chosen one when its file is here, else the shipped one, else the default
/// model fetched into the models folder; a file that does not load gives way
/// to the next. Decisions only: the file system is asked through `exists`,
/// and the loading is the host's.
class ModelCatalogue
{
public:
    using FileExists = std::function<bool(const QString &path)>;

    /// `modelsDirectory`: where downloaded models lie; `shipped`: the model
    /// shipped with the application, if one was found; `exists`: whether a
    /// path holds a file (default: asks the file system).
    ModelCatalogue(QString modelsDirectory, std::optional<ModelCandidate> shipped,
                   FileExists exists = {});

    /// The engine that reads `path`: the one its catalogue entry names (by
    /// file name), Whisper for any other file.
    static SpeechEngine engineFor(const QString &path);

    /// The files to try at start-up for the stored choice `chosenId`, in order:
    /// the chosen model's download when it is there (a choice other than the
    /// default); the shipped model; for the default choice, the default model
    /// fetched into the models folder.
    std::vector<ModelCandidate> startupCandidates(const QString &chosenId) const;

    /// The Whisper model files on the machine: the shipped one, then the
    /// catalogue's Whisper models in the models folder, in catalogue order.
    std::vector<QString> whisperFiles() const;

    /// Loads the first of `candidates` that loads into `host`, off the main
    /// thread, logging each announcement before its file is read. `done` gets
    /// whether the host has a model in the end (one that served before
    /// included). `candidates` must not be empty.
    static void loadFirstOf(SpeechModelHost &host, std::vector<ModelCandidate> candidates,
                            std::function<void(bool loaded)> done);

private:
    QString m_modelsDirectory;
    std::optional<ModelCandidate> m_shipped;
    FileExists m_exists;
};

} // namespace vesper
