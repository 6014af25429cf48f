#pragma once

#include "models/whispermodelinfo.h"

#include <QList>

#include <optional>

namespace vesper {

/// Where the catalogue's files are fetched from: `<base>/<filename>`.
inline constexpr char kModelHostBase[] =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";

/// Where the library that reads it publishes the converted Parakeet TDT 0.6B v3 file.
inline constexpr char kParakeetModelURL[] =
    "https://huggingface.co/ggml-org/parakeet-GGUF/resolve/main/parakeet-tdt-0.6b-v3-f16.bin";

/// The fixed catalogue: the Whisper models, smallest first, then Parakeet.
class WhisperModelRegistry
{
public:
    WhisperModelRegistry() = delete;

    /// small (embedded), medium, large-v3. Built once, never changed.
    static const QList<WhisperModelInfo> &models();
    /// The first entry whose id equals `id` exactly (case-sensitive).
    static std::optional<WhisperModelInfo> model(const QString &id);
    /// The first entry, "small".
    static const WhisperModelInfo &defaultModel();
};

} // namespace vesper
