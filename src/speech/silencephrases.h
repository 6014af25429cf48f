#pragma once

#include <QString>
#include <QStringList>

#include <set>

namespace vesper {

/// The sentences Whisper makes up from silence ("Merci d'avoir regardé",
/// "Thank you."), read from the compiled-in phrase file.
class SilencePhrases
{
public:
    /// The built-in list.
    static const SilencePhrases &builtIn();
    /// A list from the text of a phrase file: one phrase a line, blank lines
    /// and lines starting with '#' skipped.
    static SilencePhrases fromText(const QString &text);

    /// Whether `transcript` is nothing but one of the phrases.
    bool isSilencePhrase(const QString &transcript) const;
    /// Lower case, no accents, punctuation and brackets as spaces, single
    /// spaces, trimmed: the form phrases are compared in.
    static QString comparable(const QString &text);

private:
    std::set<QString> m_phrases;
};

} // namespace vesper
