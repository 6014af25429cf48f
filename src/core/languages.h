#pragma once

#include <QString>

#include <array>

namespace vesper {

/// One language the user can dictate in.
struct DictationLanguage {
    /// What the language menu shows: the language's own name.
    const char *label;
    /// The stored setting ("fr-FR").
    const char *code;
    /// The language Whisper decodes ("fr").
    const char *whisperCode;
};

/// The language menu, in its order.
inline constexpr std::array<DictationLanguage, 7> kDictationLanguages{{
    {"Français", "fr-FR", "fr"},
    {"English (US)", "en-US", "en"},
    {"English (UK)", "en-GB", "en"},
    {"Español", "es-ES", "es"},
    {"Deutsch", "de-DE", "de"},
    {"Italiano", "it-IT", "it"},
    {"Português", "pt-BR", "pt"},
}};

/// Position of `code` in kDictationLanguages, -1 when it is none of them.
int dictationLanguageIndex(const QString &code);

/// The language Whisper decodes for a stored code; French for a code it does
/// not know (French is the default setting).
const char *whisperLanguageFor(const QString &code);

/// Whether a stored code means French: the French prompt and the French
/// cleanup rules apply only then.
bool isFrenchLanguage(const QString &code);

} // namespace vesper
