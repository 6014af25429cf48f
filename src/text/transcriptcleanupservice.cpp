/*
 * Cleans a raw transcript in two passes: removeFillers deletes filler words and sentence-opening
 * filler phrases with regular expressions, then cleanText capitalises the first character and
 * appends a full stop when the text does not already end with a sentence mark. The expressions are
 * built from the filler lists once per thread and kept in a thread_local CompiledPatterns, so
 * concurrent calls never share a QRegularExpression. The first and last characters are measured
 * with a grapheme boundary finder, so a letter made of a surrogate pair or a base letter with
 * combining marks is handled as one unit.
 */
#include "text/transcriptcleanupservice.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <vector>

namespace vesper {

namespace {

// Case-insensitive so "Euh" and "euh" both match; Unicode properties make \b and \s treat accented
// letters as word characters and non-ASCII spaces as white space.
constexpr auto kPatternOptions =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

/// Blanks and tabs: horizontal white space, not line breaks.
bool isBlankOrTab(QChar c)
{
    // Separator_Space covers the no-break space but not line breaks, so trimming keeps line breaks
    // at either end.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Unlike QString::trimmed(), only blanks and tabs are removed, so leading or trailing line breaks
// survive.
QString trimBlanksAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankOrTab(text.at(begin)))
        ++begin;
    while (end > begin && isBlankOrTab(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

/// The compiled expressions for one vocabulary. QRegularExpression is
/// reentrant, not documented thread-safe, so each thread keeps its own copy,
/// compiled on its first call; the results are those of per-call compilation.
struct CompiledPatterns {
    std::vector<QRegularExpression> pure;
    std::vector<QRegularExpression> start;
    QRegularExpression collapse;

    CompiledPatterns(const QStringList &pureFillers, const QStringList &startFillers)
        : collapse(QStringLiteral("\\s{2,}"), QRegularExpression::UseUnicodePropertiesOption)
    {
        // Entries go into their pattern literally; one that does not compile is skipped.
        for (const QString &word : pureFillers) {
            // The filler also takes the blanks and at most one comma after it: "Euh, je pense"
            // becomes " je pense", and the spaces are collapsed and trimmed afterwards.
            QRegularExpression re(QStringLiteral("\\b") + word + QStringLiteral("\\b\\s*,?\\s*"),
                                  kPatternOptions);
            if (re.isValid())
                pure.push_back(std::move(re));
        }
        for (const QString &phrase : startFillers) {
            // Matches at the start of the text or after a sentence mark followed by one
            // white-space character; "Bon. Du coup, on y va" becomes "Bon. on y va", because
            // cleanText capitalises only the first letter of the whole text.
            QRegularExpression re(QStringLiteral("(?:^|(?<=[\\.!?]\\s))\\s*") + phrase +
                                      QStringLiteral("\\s*,?\\s*"),
                                  kPatternOptions);
            if (re.isValid())
                start.push_back(std::move(re));
        }
    }
};

const CompiledPatterns &patternsFor(const TranscriptCleanupService &service)
{
    // The vocabularies are the same for every instance, so one set per thread serves all.
    thread_local const CompiledPatterns patterns(service.pureFillers, service.startFillers);
    return patterns;
}

/// Length in UTF-16 units of the first and last user-perceived characters.
qsizetype firstGraphemeLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype next = finder.toNextBoundary();
    // A negative result means no next boundary was found, so the whole text is taken as one
    // grapheme.
    return next < 0 ? text.size() : next;
}

qsizetype lastGraphemeStart(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    const qsizetype previous = finder.toPreviousBoundary();
    // Stepping back from the end lands on the start of the last grapheme: for "ok." it is 2.
    return previous < 0 ? 0 : previous;
}

} // namespace

TranscriptCleanupService::TranscriptCleanupService()
    : pureFillers{QStringLiteral("euh"),    QStringLiteral("heu"),   QStringLiteral("euhm"),
                  QStringLiteral("hum"),    QStringLiteral("hmm"),   QStringLiteral("hm"),
                  QStringLiteral("bah"),    QStringLiteral("ben"),   QStringLiteral("beh"),
                  QStringLiteral("mouais"), QStringLiteral("genre"), QStringLiteral("style")}
    , startFillers{QStringLiteral("du coup"),       QStringLiteral("en fait"),
                   QStringLiteral("en gros"),       QStringLiteral("bon ben"),
                   QStringLiteral("bon bah"),       QStringLiteral("bon alors"),
                   QStringLiteral("alors du coup"), QStringLiteral("voilà"),
                   QStringLiteral("donc voilà"),    QStringLiteral("comment dire"),
                   QStringLiteral("disons que"),    QStringLiteral("tu vois"),
                   QStringLiteral("vous voyez"),    QStringLiteral("c'est-à-dire"),
                   QStringLiteral("je veux dire")}
    , terminalMarks{QStringLiteral("."), QStringLiteral("!"), QStringLiteral("?"),
                    QStringLiteral(":"), QStringLiteral(";"), QStringLiteral("\u2026")}
{
}

QString TranscriptCleanupService::processText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QString();
    // Fillers go first so that the letter capitalised is the one left in front: "euh bonjour"
    // becomes "bonjour", then "Bonjour.".
    return cleanText(removeFillers(trimmed));
}

QString TranscriptCleanupService::removeFillers(const QString &text) const
{
    const CompiledPatterns &patterns = patternsFor(*this);
    QString r = text;
    for (const QRegularExpression &re : patterns.pure)
        r.replace(re, QStringLiteral(" "));
    for (const QRegularExpression &re : patterns.start)
        r.replace(re, QString());
    r.replace(patterns.collapse, QStringLiteral(" "));
    return trimBlanksAndTabs(r);
}

QString TranscriptCleanupService::cleanText(const QString &text) const
{
    QString result = trimBlanksAndTabs(text);
    if (result.isEmpty())
        return QString();

    const qsizetype firstLength = firstGraphemeLength(result);
    const QString first = result.left(firstLength);
    // The first code point is rebuilt from a surrogate pair when there is one, so that the letter
    // test also works outside the basic plane.
    const char32_t firstScalar = first.at(0).isHighSurrogate() && first.size() > 1
                                     ? QChar::surrogateToUcs4(first.at(0), first.at(1))
                                     : first.at(0).unicode();
    // Lower-case: unchanged by lower-casing, changed by upper-casing.
    if (QChar::isLetter(firstScalar) && first.toLower() == first && first.toUpper() != first)
        result.replace(0, firstLength, first.toUpper());

    // The whole last grapheme is compared with the one-character marks: "Vraiment ?" is kept as
    // is, "Bonjour" becomes "Bonjour.".
    if (!terminalMarks.contains(result.mid(lastGraphemeStart(result))))
        result.append(QLatin1Char('.'));
    return result;
}

} // namespace vesper
