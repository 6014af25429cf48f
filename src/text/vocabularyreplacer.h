#pragma once

#include "text/vocabulary.h"

#include <QHash>
#include <QString>

#include <vector>

namespace vesper {

/// The replacements of a vocabulary, ready to apply to dictations: whole
/// words only (a word is a run of letters, digits and combining marks, so
/// "vesper" never touches "vespéral" but does match in "l'vesper" or
/// "vesper-like"), case-insensitive, accents significant, blanks inside a
/// variant match any run of white space, the longest variant first; the
/// written form is put in exactly as given. Immutable once built: safe from
/// any thread.
class VocabularyReplacer
{
public:
    VocabularyReplacer() = default;
    explicit VocabularyReplacer(const Vocabulary &vocabulary);

    bool isEmpty() const { return m_byFirstWord.isEmpty() && m_otherStarts.empty(); }
    QString apply(const QString &text) const;

private:
    struct Pattern {
        QString folded; ///< case-folded variant, blanks as single spaces
        QString written;
    };
    /// Where `pattern` matches `folded` from `at` to its end, or -1.
    static qsizetype matchEnd(const QString &folded, qsizetype at, const Pattern &pattern);

    /// By the variant's first word (case-folded), longest variant first.
    QHash<QString, std::vector<Pattern>> m_byFirstWord;
    /// Variants that start with a character that is not a word's (".net").
    std::vector<Pattern> m_otherStarts;
};

} // namespace vesper
