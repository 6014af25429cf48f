/*
 * Builds lookup tables of case-folded variants from a vocabulary and rewrites text in one
 * left-to-right scan, putting each entry's written form in place of the longest variant that
 * matches at each position. The constructor files each variant under its first word in a hash, or
 * in a separate list when it starts with a non-word character, and sorts every group longest
 * first. apply looks up the word at each word start, also tries the separate list at boundaries,
 * and tests candidates with matchEnd against a folded copy of the text. Text that matches nothing
 * is copied from the normalised input.
 */
#include "text/vocabularyreplacer.h"

#include <algorithm>

namespace vesper {

namespace {

// A combining mark counts as part of the word it follows, so a letter followed by a combining
// accent is not a word boundary.
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c.isMark();
}

QString foldCase(const QString &text)
{
    QString folded = text;
    for (QChar &c : folded)
        c = c.toCaseFolded();
    return folded;
}

// Returns `at` itself when the character there is not a word character or `at` is already at the
// end.
qsizetype wordEnd(const QString &text, qsizetype at)
{
    while (at < text.size() && isWordChar(text.at(at)))
        ++at;
    return at;
}

// The sort is stable, so variants of equal length keep the vocabulary's order and the earlier line
// is tried first.
template<typename Pattern> void sortLongestFirst(std::vector<Pattern> &patterns)
{
    std::stable_sort(patterns.begin(), patterns.end(), [](const Pattern &a, const Pattern &b) {
        return a.folded.size() > b.folded.size();
    });
}

} // namespace

VocabularyReplacer::VocabularyReplacer(const Vocabulary &vocabulary)
{
    for (const VocabularyEntry &entry : vocabulary.entries) {
        for (const QString &variant : entry.variants) {
            // The variant is prepared the way apply prepares text: NFC, then simplified (trimmed,
            // inner blank runs collapsed to one space), then folded. A variant of only blanks
            // becomes empty and is dropped.
            Pattern pattern{foldCase(variant.normalized(QString::NormalizationForm_C).simplified()),
                            entry.written};
            if (pattern.folded.isEmpty())
                continue;
            // "chat gpt" is filed under "chat"; ".net" goes to m_otherStarts.
            if (isWordChar(pattern.folded.front()))
                m_byFirstWord[pattern.folded.left(wordEnd(pattern.folded, 0))].push_back(
                    std::move(pattern));
            else
                m_otherStarts.push_back(std::move(pattern));
        }
    }
    for (auto &patterns : m_byFirstWord)
        sortLongestFirst(patterns);
    sortLongestFirst(m_otherStarts);
}

qsizetype VocabularyReplacer::matchEnd(const QString &folded, qsizetype at, const Pattern &pattern)
{
    qsizetype t = at;
    // A pattern space needs at least one white-space character and consumes the whole run, so
    // "chat gpt" matches "chat   gpt". Any other character must be equal, because both sides are
    // already folded.
    for (const QChar p : pattern.folded) {
        if (p == QLatin1Char(' ')) {
            if (t >= folded.size() || !folded.at(t).isSpace())
                return -1;
            while (t < folded.size() && folded.at(t).isSpace())
                ++t;
            continue;
        }
        if (t >= folded.size() || folded.at(t) != p)
            return -1;
        ++t;
    }
    // Whole words: a variant that ends in a letter must not run on into one.
    if (isWordChar(pattern.folded.back()) && t < folded.size() && isWordChar(folded.at(t)))
        return -1;
    return t;
}

QString VocabularyReplacer::apply(const QString &input) const
{
    if (isEmpty())
        return input;
    const QString text = input.normalized(QString::NormalizationForm_C);
    // Folding one QChar at a time keeps folded the same length as text, so an index into folded is
    // the same position in text.
    const QString folded = foldCase(text);
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const bool wordStart =
            isWordChar(folded.at(i)) && (i == 0 || !isWordChar(folded.at(i - 1)));
        const Pattern *best = nullptr;
        qsizetype bestEnd = -1;
        auto consider = [&](const std::vector<Pattern> &patterns) {
            for (const Pattern &pattern : patterns) {
                if (pattern.folded.size() <= bestEnd - i)
                    break; // longest first: no later one can be longer
                const qsizetype end = matchEnd(folded, i, pattern);
                // The first match in a list ends that list's search; the second list replaces it
                // only if its match ends further along.
                if (end > bestEnd) {
                    best = &pattern;
                    bestEnd = end;
                    break;
                }
            }
        };
        if (wordStart) {
            const auto it = m_byFirstWord.constFind(folded.mid(i, wordEnd(folded, i) - i));
            if (it != m_byFirstWord.constEnd())
                consider(*it);
        }
        // Non-word-start patterns are tried only at the start, after a non-word character, or on
        // one, e.g. at the "." of "asp.net", never inside a word.
        if (!m_otherStarts.empty() &&
            (i == 0 || !isWordChar(folded.at(i - 1)) || !isWordChar(folded.at(i))))
            consider(m_otherStarts);
        if (best) {
            out += best->written;
            i = bestEnd;
        } else if (wordStart) {
            const qsizetype end = wordEnd(folded, i);
            out += QStringView(text).mid(i, end - i);
            i = end;
        } else {
            // A non-word character is copied alone so that the next position gets its own check.
            out += text.at(i);
            ++i;
        }
    }
    return out;
}

} // namespace vesper
