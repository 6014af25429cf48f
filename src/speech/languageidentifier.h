#pragma once

#include <QString>

namespace vesper {

/// What the identifier makes of a text.
struct LanguageGuess {
    /// Whisper's code of the language found ("fr", "en", "es", "de", "it",
    /// "pt"), or empty when the text does not say clearly enough.
    QString language;
    /// The best score and the runner-up's (for the log and the tests).
    double best = 0.0;
    double runnerUp = 0.0;
};

/// Tells which of the six dictation languages a short text is in, from its
/// function words ("the", "le", "der", "el"…), contractions ("l'", "n't") and
/// letters ("ñ", "ß", "ã"…). A word or letter several languages share counts
/// for each a share. Microseconds per dictation; no model, no state.
LanguageGuess identifyLanguage(const QString &text);

} // namespace vesper
