#include "models/whispermodelregistry.h"

namespace vesper {

namespace {

WhisperModelInfo entry(const char *id, const char *displayName, const char *filename,
                       qint64 sizeBytes, const char *quality, bool isEmbedded)
{
    WhisperModelInfo info;
    info.id = QString::fromUtf8(id);
    info.displayName = QString::fromUtf8(displayName);
    info.filename = QString::fromUtf8(filename);
    info.downloadURL = QUrl(QString::fromUtf8(kModelHostBase) + QLatin1Char('/') + info.filename);
    info.sizeBytes = sizeBytes;
    info.quality = QString::fromUtf8(quality);
    info.isEmbedded = isEmbedded;
    return info;
}

WhisperModelInfo parakeet()
{
    // Multilingual (French included), punctuates; its encoder runs over the
    // recorded length only, which makes it the fast choice without a GPU.
    WhisperModelInfo info = entry("parakeet-v3", "Parakeet v3 (rapide)",
                                  "parakeet-tdt-0.6b-v3-f16.bin", 1256000000, "Très bonne", false);
    info.downloadURL = QUrl(QString::fromUtf8(kParakeetModelURL));
    info.engine = SpeechEngine::Parakeet;
    return info;
}

} // namespace

const QList<WhisperModelInfo> &WhisperModelRegistry::models()
{
    // Function-local static: initialised once, thread-safely, on first use.
    static const QList<WhisperModelInfo> list{
        entry("small", "Small", "ggml-small.bin", 488000000, "Bonne", true),
        entry("medium", "Medium", "ggml-medium.bin", 1530000000, "Très bonne", false),
        entry("large-v3", "Large v3", "ggml-large-v3.bin", 3100000000, "Excellente", false),
        parakeet(),
        // Quantized copies the same host publishes (the tree's download script
        // names them): smaller and faster on a CPU, nearly as good.
        entry("small-q5_1", "Small (q5_1)", "ggml-small-q5_1.bin", 190000000, "Bonne", false),
        entry("small-q8_0", "Small (q8_0)", "ggml-small-q8_0.bin", 264000000, "Bonne", false),
        entry("medium-q5_0", "Medium (q5_0)", "ggml-medium-q5_0.bin", 539000000, "Très bonne",
              false),
        entry("medium-q8_0", "Medium (q8_0)", "ggml-medium-q8_0.bin", 823000000, "Très bonne",
              false),
        entry("large-v3-q5_0", "Large v3 (q5_0)", "ggml-large-v3-q5_0.bin", 1080000000,
              "Excellente", false),
        entry("large-v3-turbo-q5_0", "Large v3 Turbo (q5_0)", "ggml-large-v3-turbo-q5_0.bin",
              574000000, "Excellente", false),
        entry("large-v3-turbo-q8_0", "Large v3 Turbo (q8_0)", "ggml-large-v3-turbo-q8_0.bin",
              874000000, "Excellente", false),
    };
    return list;
}

std::optional<WhisperModelInfo> WhisperModelRegistry::model(const QString &id)
{
    for (const auto &m : models()) {
        if (m.id == id)
            return m;
    }
    return std::nullopt;
}

const WhisperModelInfo &WhisperModelRegistry::defaultModel()
{
    return models().first();
}

} // namespace vesper
