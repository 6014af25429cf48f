#include "models/modelcatalogue.h"

#include "core/services.h"
#include "core/vesperlogger.h"
#include "models/whispermodelregistry.h"

#include <QFileInfo>

#include <utility>

namespace vesper {

namespace {

bool isDefaultChoice(const QString &id)
{
    return id.isEmpty() || id == WhisperModelRegistry::defaultModel().id;
}

} // namespace

ModelCatalogue::ModelCatalogue(QString modelsDirectory, std::optional<ModelCandidate> shipped,
                               FileExists exists)
    : m_modelsDirectory(std::move(modelsDirectory))
    , m_shipped(std::move(shipped))
    , m_exists(exists ? std::move(exists)
                      : FileExists([](const QString &path) { return QFileInfo::exists(path); }))
{
}

SpeechEngine ModelCatalogue::engineFor(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    for (const WhisperModelInfo &model : WhisperModelRegistry::models()) {
        if (model.filename == name)
            return model.engine;
    }
    return SpeechEngine::Whisper;
}

std::vector<ModelCandidate> ModelCatalogue::startupCandidates(const QString &chosenId) const
{
    const auto downloaded = [this](const WhisperModelInfo &model) -> std::optional<QString> {
        const QString path = m_modelsDirectory + QLatin1Char('/') + model.filename;
        return m_exists(path) ? std::optional<QString>(path) : std::nullopt;
    };
    std::vector<ModelCandidate> candidates;
    const bool defaultChoice = isDefaultChoice(chosenId);
    if (!defaultChoice) {
        // An unknown id, or a model whose file is missing, leaves the default.
        if (const auto model = WhisperModelRegistry::model(chosenId)) {
            if (const auto path = downloaded(*model))
                candidates.push_back({*path, QString()});
        }
    }
    if (m_shipped)
        candidates.push_back(*m_shipped);
    if (defaultChoice) {
        if (const auto path = downloaded(WhisperModelRegistry::defaultModel()))
            candidates.push_back({*path, QString()});
    }
    return candidates;
}

std::vector<QString> ModelCatalogue::whisperFiles() const
{
    std::vector<QString> files;
    if (m_shipped && engineFor(m_shipped->path) == SpeechEngine::Whisper)
        files.push_back(m_shipped->path);
    for (const WhisperModelInfo &model : WhisperModelRegistry::models()) {
        const QString path = m_modelsDirectory + QLatin1Char('/') + model.filename;
        if (model.engine == SpeechEngine::Whisper && m_exists(path))
            files.push_back(path);
    }
    return files;
}

void ModelCatalogue::loadFirstOf(SpeechModelHost &host, std::vector<ModelCandidate> candidates,
                                 std::function<void(bool loaded)> done)
{
    const ModelCandidate first = candidates.front();
    candidates.erase(candidates.begin());
    if (!first.announcement.isEmpty())
        vlog(first.announcement);
    // The host calls back while it lives, on this thread.
    host.switchModelInBackground(first.path, [&host, rest = std::move(candidates),
                                              done = std::move(done)](bool loaded) mutable {
        if (!loaded && !rest.empty() && !host.isLoaded()) {
            loadFirstOf(host, std::move(rest), std::move(done));
            return;
        }
        if (done)
            done(host.isLoaded());
    });
}

} // namespace vesper
