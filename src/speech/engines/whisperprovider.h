#pragma once

#include "speech/speechprovider.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

struct whisper_context;
struct whisper_full_params;
struct whisper_state;

namespace vesper {

/// A loaded whisper.cpp model: the weights of a context made without a
/// state, and whisper's state (KV caches, compute buffers) while it is needed.
class WhisperModel : public SpeechModel
{
public:
    explicit WhisperModel(std::shared_ptr<whisper_context> ctx);
    ~WhisperModel() override;
    QString engine() const override { return QStringLiteral("Whisper"); }
    QString entryPoint() const override { return QStringLiteral("whisper_full"); }
    /// Whisper reads sound in 30 s windows and a part costs it much the same
    /// whatever its length up to a window: a part gathers 20 s before a pause
    /// may end it. A take shorter than that stays one window, and on a slow
    /// processor the part under way is done before the next one is cut.
    static constexpr std::chrono::milliseconds kPartMinimum{20000};
    std::chrono::milliseconds partMinimum() const override { return kPartMinimum; }
    bool prepare() override;
    bool release() override;
    InferenceOutcome transcribe(const std::vector<float> &samples, const QString &languageCode,
                                ProgressClock &progress) override;
    /// Whisper is given the text so far as its prompt, after the language's own.
    InferenceOutcome transcribePart(const std::vector<float> &samples, const QString &languageCode,
                                    const QString &previousText, ProgressClock &progress) override;
    void setPromptTerms(const QStringList &terms) override { m_terms = terms; }
    whisper_context *context() const { return m_ctx.get(); }

private:
    std::shared_ptr<whisper_context> m_ctx;
    QStringList m_terms;
    whisper_state *m_state = nullptr;
};

/// Local Whisper transcription (whisper.cpp) of one dictation at a time.
class WhisperProvider : public SpeechProvider
{
    Q_OBJECT
public:
    static constexpr int kPreferredThreads = 4;
    static const char *const kFrenchPrompt;

    /// Looks for the embedded model next to the running executable.
    explicit WhisperProvider(QObject *parent = nullptr);
    /// Looks for the embedded model relative to `applicationDir` (the folder
    /// of the executable, `findShippedModel`) and loads it.
    explicit WhisperProvider(const QString &applicationDir, QObject *parent = nullptr);
    /// Loads the model file at `modelPath` instead of any embedded one.
    static std::unique_ptr<WhisperProvider> withModel(const QString &modelPath);

    /// Reads a Whisper model file (after the model file check); safe on any thread.
    static std::shared_ptr<SpeechModel> loadModelFile(const QString &path);

    /// The physical cores this process may use; at most 4 when a GPU does
    /// the heavy work.
    static int inferenceThreads();
    /// The decoding parameters of every transcription in `language` (a
    /// Whisper code such as "fr"); `prompt` (may be null) must outlive their use.
    static whisper_full_params fullParams(const char *language, const char *prompt);
    /// The initial prompt for a stored language code: the French one for
    /// French, none otherwise.
    static const char *promptFor(const QString &languageCode);
    /// Segment texts in order, null ones skipped, nothing in between; then trimmed.
    static QString joinSegments(const std::vector<const char *> &segments);
    /// One transcription of 16 kHz mono samples with fullParams() for the
    /// stored language code `languageCode` ("fr-FR"); ticks `progress`, if
    /// given, at every step of the computation. Uses `state` when given,
    /// else the context's own. `previousText`, the text of the take so far,
    /// follows the language's prompt (its last `kPromptContextChars`).
    static InferenceOutcome runInference(whisper_context *ctx, const std::vector<float> &samples,
                                         const QString &languageCode = QStringLiteral("fr-FR"),
                                         ProgressClock *progress = nullptr,
                                         whisper_state *state = nullptr,
                                         const QStringList &terms = {},
                                         const QString &previousText = QString());
    /// How much of the text so far a part's prompt carries (Whisper keeps
    /// only the last tokens of its context anyway).
    static constexpr int kPromptContextChars = 160;

    /// The decoder's prompt context without the user's words (whisper keeps
    /// the last tokens of a longer prompt).
    static constexpr int kPromptContext = 64;
    /// The initial prompt with the user's words: `base` (may be null), then
    /// as many of `terms` as fit, in their order, into the model's prompt
    /// budget beyond kPromptContext (half its text context); `termTokens`
    /// gets the tokens they take.
    static QByteArray promptWithTerms(whisper_context *ctx, const char *base,
                                      const QStringList &terms, int *termTokens);

private:
    struct ExplicitModel {
    };
    WhisperProvider(ExplicitModel, const QString &modelPath);
};

} // namespace vesper
