#include "speech/speechengines.h"

#include "models/modelcatalogue.h"
#include "speech/engines/parakeetprovider.h"
#include "speech/engines/whisperprovider.h"
#include "speech/modelfilecheck.h"

namespace vesper {

const std::vector<SpeechEngineInfo> &speechEngines()
{
    static const std::vector<SpeechEngineInfo> engines{
        {SpeechEngine::Whisper, QStringLiteral("whisper"), QStringLiteral("Whisper"),
         &WhisperProvider::loadModelFile, &whisperModelFileProblem,
         [](const QString &path) -> std::unique_ptr<SpeechProvider> {
             return WhisperProvider::withModel(path);
         }},
        {SpeechEngine::Parakeet, QStringLiteral("parakeet"), QStringLiteral("Parakeet"),
         &ParakeetProvider::loadModelFile, &parakeetModelFileProblem,
         [](const QString &path) -> std::unique_ptr<SpeechProvider> {
             return ParakeetProvider::withModel(path);
         }},
    };
    return engines;
}

const SpeechEngineInfo &speechEngine(SpeechEngine id)
{
    for (const SpeechEngineInfo &engine : speechEngines()) {
        if (engine.id == id)
            return engine;
    }
    return speechEngines().front();
}

const SpeechEngineInfo *speechEngineNamed(const QString &name)
{
    for (const SpeechEngineInfo &engine : speechEngines()) {
        if (engine.name == name)
            return &engine;
    }
    return nullptr;
}

std::shared_ptr<SpeechModel> loadSpeechModel(const QString &path)
{
    return speechEngine(ModelCatalogue::engineFor(path)).load(path);
}

std::unique_ptr<SpeechProvider> makeSpeechProvider(const QString &applicationDir)
{
    return std::make_unique<SpeechProvider>(speechEngines().front().logName, &loadSpeechModel,
                                            applicationDir);
}

} // namespace vesper
