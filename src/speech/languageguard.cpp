/*
 * Decides, on the inference thread, whether a take from an engine that finds its own language must
 * be transcribed again with Whisper. modelForLanguageMismatch compares the identifier's guess with
 * the session's Whisper code and calls the model source only on a clear mismatch. hearAgain runs
 * that model on the same samples with the user's terms.
 */
#include "speech/languageguard.h"

#include "core/languages.h"
#include "core/vesperlogger.h"
#include "speech/languageidentifier.h"

namespace vesper {

std::shared_ptr<SpeechModel> modelForLanguageMismatch(const QString &text,
                                                      const QString &languageCode,
                                                      const WhisperModelSource &whisper)
{
    const QString expected = QString::fromLatin1(whisperLanguageFor(languageCode));
    const LanguageGuess guess = identifyLanguage(text);
    // An empty guess, the text being too unclear, counts as agreement, so the source is never
    // called for it.
    if (guess.language.isEmpty() || guess.language == expected)
        return nullptr;
    std::shared_ptr<SpeechModel> model = whisper ? whisper() : nullptr;
    if (!model) {
        vlog(QStringLiteral("Parakeet: Langue « %1 » au lieu de « %2 » — aucun modèle Whisper "
                            "sur la machine, texte de Parakeet gardé")
                 .arg(guess.language, expected));
        return nullptr;
    }
    vlog(QStringLiteral("Parakeet: Langue « %1 » au lieu de « %2 » — nouvelle transcription "
                        "avec Whisper")
             .arg(guess.language, expected));
    return model;
}

std::optional<LanguageGuard::Heard>
LanguageGuard::hearAgain(const SpeechModel &model, const QString &text,
                         const std::vector<float> &samples, const QString &languageCode,
                         const QStringList &terms, ProgressClock &progress) const
{
    if (!watches(model))
        return std::nullopt;
    std::shared_ptr<SpeechModel> whisper = modelForLanguageMismatch(text, languageCode, m_whisper);
    if (!whisper)
        return std::nullopt;
    whisper->setPromptTerms(terms);
    InferenceOutcome again = whisper->transcribe(samples, languageCode, progress);
    // The state is freed whatever the status, so the second hearing holds no compute buffers
    // afterwards; the model itself goes back to the caller only on success.
    whisper->release();
    if (again.status != 0)
        return std::nullopt;
    return Heard{std::move(whisper), std::move(again)};
}

} // namespace vesper
