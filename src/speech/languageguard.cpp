#include "speech/languageguard.h"

#include "core/languages.h"
#include "core/vesperlogger.h"
#include "speech/languageidentifier.h"
#include "speech/speechprovider.h"

namespace vesper {

std::shared_ptr<SpeechModel> modelForLanguageMismatch(const QString &text,
                                                      const QString &languageCode,
                                                      const WhisperModelSource &whisper)
{
    const QString expected = QString::fromLatin1(whisperLanguageFor(languageCode));
    const LanguageGuess guess = identifyLanguage(text);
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

} // namespace vesper
