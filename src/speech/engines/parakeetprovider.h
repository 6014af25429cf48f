#pragma once

#include "speech/speechprovider.h"

#include <memory>

struct parakeet_context;
struct parakeet_state;

namespace vesper {

/// A loaded Parakeet TDT model (the pinned whisper.cpp tree's Parakeet
/// library). It finds the language itself and punctuates; its encoder runs
/// over the recorded length only. Its state (encoder and decoder buffers)
/// exists while it is needed, as Whisper's.
class ParakeetModel : public SpeechModel
{
public:
    explicit ParakeetModel(std::shared_ptr<parakeet_context> ctx);
    ~ParakeetModel() override;
    QString engine() const override { return QStringLiteral("Parakeet"); }
    QString entryPoint() const override { return QStringLiteral("parakeet_full"); }
    /// Parakeet finds the language itself (and sometimes hears French as English).
    bool findsLanguageItself() const override { return true; }
    bool prepare() override;
    bool release() override;
    InferenceOutcome transcribe(const std::vector<float> &samples, const QString &languageCode,
                                ProgressClock &progress) override;

private:
    std::shared_ptr<parakeet_context> m_ctx;
    parakeet_state *m_state = nullptr;
};

/// Local Parakeet transcription of one dictation at a time, with the same
/// buffer, conversion, lock and result rules as the Whisper provider.
class ParakeetProvider : public SpeechProvider
{
    Q_OBJECT
public:
    /// Loads the model file at `modelPath`.
    static std::unique_ptr<ParakeetProvider> withModel(const QString &modelPath);
    /// Reads a Parakeet model file (after the model file check); safe on any thread.
    static std::shared_ptr<SpeechModel> loadModelFile(const QString &path);

private:
    explicit ParakeetProvider(const QString &modelPath);
};

} // namespace vesper
