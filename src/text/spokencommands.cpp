/*
 * Turns spoken punctuation and layout phrases in a transcript into the marks and line breaks they
 * name, in French and English only. applySpokenCommands scans each word start and picks the
 * longest phrase of that language's table that matches there. It either emits the command's output
 * or, when the words around it show the phrase is meant literally, copies the words unchanged.
 * Marks attach to the text before them once the blanks and marks the transcription already put
 * there are removed. French spacing adds a space before some marks, and a sentence end or a line
 * break capitalises the next word.
 */
#include "text/spokencommands.h"

#include "core/languages.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <vector>

namespace vesper {

namespace {

using K = SpokenCommandKind;

// Longest first within each table is not needed: the matcher picks the longest.
constexpr std::array kFrench{
    SpokenCommand{"à la ligne", K::LineBreak, ""},
    SpokenCommand{"retour à la ligne", K::LineBreak, ""},
    SpokenCommand{"nouveau paragraphe", K::Paragraph, ""},
    SpokenCommand{"point à la ligne", K::MarkLineBreak, "."},
    SpokenCommand{"virgule", K::Mark, ","},
    SpokenCommand{"point-virgule", K::Mark, ";"},
    SpokenCommand{"deux-points", K::Mark, ":"},
    SpokenCommand{"point d'interrogation", K::Mark, "?"},
    SpokenCommand{"point d'exclamation", K::Mark, "!"},
    SpokenCommand{"points de suspension", K::Mark, "…"},
    SpokenCommand{"ouvrez les guillemets", K::Open, "«"},
    SpokenCommand{"fermez les guillemets", K::Close, "»"},
    SpokenCommand{"ouvrez la parenthèse", K::Open, "("},
    SpokenCommand{"fermez la parenthèse", K::Close, ")"},
};

constexpr std::array kEnglish{
    SpokenCommand{"new line", K::LineBreak, ""},
    SpokenCommand{"newline", K::LineBreak, ""},
    SpokenCommand{"new paragraph", K::Paragraph, ""},
    SpokenCommand{"comma", K::Mark, ","},
    SpokenCommand{"period", K::Mark, "."},
    SpokenCommand{"full stop", K::Mark, "."},
    SpokenCommand{"question mark", K::Mark, "?"},
    SpokenCommand{"exclamation mark", K::Mark, "!"},
    SpokenCommand{"exclamation point", K::Mark, "!"},
    SpokenCommand{"colon", K::Mark, ":"},
    SpokenCommand{"semicolon", K::Mark, ";"},
    SpokenCommand{"ellipsis", K::Mark, "…"},
    SpokenCommand{"open quote", K::Open, "“"},
    SpokenCommand{"close quote", K::Close, "”"},
    SpokenCommand{"open parenthesis", K::Open, "("},
    SpokenCommand{"close parenthesis", K::Close, ")"},
};

// A command right after one of these words is a noun used literally, as in "la virgule".
const QStringList kFrenchDeterminers{
    QStringLiteral("le"),       QStringLiteral("la"),      QStringLiteral("les"),
    QStringLiteral("l"),        QStringLiteral("un"),      QStringLiteral("une"),
    QStringLiteral("des"),      QStringLiteral("du"),      QStringLiteral("ce"),
    QStringLiteral("cet"),      QStringLiteral("cette"),   QStringLiteral("ces"),
    QStringLiteral("mon"),      QStringLiteral("ma"),      QStringLiteral("mes"),
    QStringLiteral("ton"),      QStringLiteral("ta"),      QStringLiteral("tes"),
    QStringLiteral("son"),      QStringLiteral("sa"),      QStringLiteral("ses"),
    QStringLiteral("notre"),    QStringLiteral("nos"),     QStringLiteral("votre"),
    QStringLiteral("vos"),      QStringLiteral("leur"),    QStringLiteral("leurs"),
    QStringLiteral("quel"),     QStringLiteral("quelle"),  QStringLiteral("chaque"),
    QStringLiteral("aucun"),    QStringLiteral("aucune"),  QStringLiteral("dernier"),
    QStringLiteral("dernière"), QStringLiteral("premier"), QStringLiteral("première"),
};
// A command followed by one of these words is kept literal too, as in "virgule de trop".
const QStringList kFrenchComplements{QStringLiteral("de"), QStringLiteral("du"),
                                     QStringLiteral("des"), QStringLiteral("d")};
const QStringList kEnglishDeterminers{
    QStringLiteral("the"),   QStringLiteral("a"),     QStringLiteral("an"),
    QStringLiteral("this"),  QStringLiteral("that"),  QStringLiteral("these"),
    QStringLiteral("those"), QStringLiteral("my"),    QStringLiteral("your"),
    QStringLiteral("his"),   QStringLiteral("her"),   QStringLiteral("its"),
    QStringLiteral("our"),   QStringLiteral("their"), QStringLiteral("each"),
    QStringLiteral("every"), QStringLiteral("which"), QStringLiteral("what"),
    QStringLiteral("no"),    QStringLiteral("any"),   QStringLiteral("another"),
    QStringLiteral("some"),  QStringLiteral("last"),  QStringLiteral("first"),
};
const QStringList kEnglishComplements{QStringLiteral("of")};

// Marks the transcription may already have placed around a spoken command; they are dropped in
// favour of the command's own mark.
const QString kMarks = QStringLiteral(",;:.!?…");

// Combining marks count as part of a word, so a decomposed accented letter does not split it.
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c.isMark();
}

bool isApostrophe(QChar c)
{
    return c == QLatin1Char('\'') || c == QChar(0x2019);
}

// Line breaks are excluded, so matching and trimming never cross a line.
bool isHorizontalSpace(QChar c)
{
    return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r');
}

/// End of `phrase` matched at `at` in `text`, or -1.
qsizetype matchPhrase(const QString &text, qsizetype at, const QString &phrase)
{
    // A blank in the phrase matches one or more horizontal blanks, an apostrophe matches either
    // apostrophe form, and any other character is compared case-folded against the lowercase
    // table; for example, "Point  d’exclamation" matches "point d'exclamation".
    qsizetype t = at;
    for (const QChar p : phrase) {
        if (t >= text.size())
            return -1;
        const QChar c = text.at(t);
        if (p == QLatin1Char(' ')) {
            if (!isHorizontalSpace(c))
                return -1;
            while (t < text.size() && isHorizontalSpace(text.at(t)))
                ++t;
            continue;
        }
        if (p == QLatin1Char('\'') ? !isApostrophe(c) : c.toCaseFolded() != p)
            return -1;
        ++t;
    }
    // The match must end at a word boundary, and a hyphen counts as inside a word, so "comma"
    // matches neither the start of "commas" nor "comma-separated".
    if (t < text.size() && (isWordChar(text.at(t)) || text.at(t) == QLatin1Char('-')))
        return -1;
    return t;
}

/// The last word of `out` when only blanks follow it ("" otherwise), folded.
QString lastWord(const QString &out)
{
    // Trailing blanks are skipped, then word characters are gathered backwards; a mark, apostrophe
    // or line break at the end gives an empty word.
    qsizetype end = out.size();
    while (end > 0 && isHorizontalSpace(out.at(end - 1)))
        --end;
    qsizetype begin = end;
    while (begin > 0 && isWordChar(out.at(begin - 1)))
        --begin;
    return out.mid(begin, end - begin).toCaseFolded();
}

/// The next word of `text` from `at` after blanks, folded ("" when a sign comes first).
QString nextWord(const QString &text, qsizetype at)
{
    while (at < text.size() && isHorizontalSpace(text.at(at)))
        ++at;
    qsizetype end = at;
    while (end < text.size() && isWordChar(text.at(end)))
        ++end;
    return text.mid(at, end - at).toCaseFolded();
}

void chopWhile(QString &out, auto predicate)
{
    qsizetype end = out.size();
    while (end > 0 && predicate(out.at(end - 1)))
        --end;
    out.truncate(end);
}

void chopBlanks(QString &out)
{
    chopWhile(out, isHorizontalSpace);
}

/// Removes the blanks and Whisper's marks at the end of `out`.
void chopBlanksAndMarks(QString &out)
{
    chopWhile(out, [](QChar c) { return isHorizontalSpace(c) || kMarks.contains(c); });
}

/// Skips the blanks and marks after a command in `text`.
qsizetype skipBlanksAndMarks(const QString &text, qsizetype at)
{
    while (at < text.size() && (isHorizontalSpace(text.at(at)) || kMarks.contains(text.at(at))))
        ++at;
    return at;
}

qsizetype skipBlanks(const QString &text, qsizetype at)
{
    while (at < text.size() && isHorizontalSpace(text.at(at)))
        ++at;
    return at;
}

bool spaceBeforeInFrench(const QString &mark)
{
    return mark == QLatin1String("?") || mark == QLatin1String("!") || mark == QLatin1String(":") ||
           mark == QLatin1String(";") || mark == QStringLiteral("»");
}

bool endsSentence(const QString &mark)
{
    // "…" trails off inside a sentence as often as it ends one: no capital after it.
    return mark == QLatin1String(".") || mark == QLatin1String("?") || mark == QLatin1String("!");
}

/// Nothing to attach a mark to: the start of the text or of a line.
bool nothingBefore(const QString &out)
{
    QString trimmed = out;
    chopBlanksAndMarks(trimmed);
    return trimmed.isEmpty() || trimmed.endsWith(QLatin1Char('\n'));
}

// Counts the newlines already at the end, up to count, and adds only the missing ones; for
// example, "abc\n" with count 2 gets one more newline.
void ensureLineBreaks(QString &out, int count)
{
    chopBlanks(out);
    int present = 0;
    for (qsizetype i = out.size(); i > 0 && out.at(i - 1) == QLatin1Char('\n') && present < count;
         --i)
        ++present;
    if (out.isEmpty())
        present = 0;
    out += QString(count - present, QLatin1Char('\n'));
}

} // namespace

std::span<const SpokenCommand> spokenCommandsFor(const QString &languageCode)
{
    // Only codes that map to fr or en have a table; any other code gives an empty span, and the
    // text is returned unchanged.
    const QString whisper = QString::fromLatin1(whisperLanguageFor(languageCode));
    if (whisper == QLatin1String("fr"))
        return kFrench;
    if (whisper == QLatin1String("en"))
        return kEnglish;
    return {};
}

QString applySpokenCommands(const QString &text, const QString &languageCode)
{
    const std::span<const SpokenCommand> commands = spokenCommandsFor(languageCode);
    if (commands.empty() || text.isEmpty())
        return text;
    // The table is identified by address, since the span points into one of the two arrays.
    const bool french = commands.data() == kFrench.data();
    const QStringList &determiners = french ? kFrenchDeterminers : kEnglishDeterminers;
    const QStringList &complements = french ? kFrenchComplements : kEnglishComplements;
    std::vector<QString> phrases;
    for (const SpokenCommand &command : commands)
        phrases.push_back(QString::fromUtf8(command.phrase));

    QString out;
    bool capitalise = false;
    // Only word characters go through copyWord, so a pending capital survives blanks and signs and
    // lands on the next letter or digit.
    auto copyWord = [&](qsizetype from, qsizetype to) {
        QString word = text.mid(from, to - from);
        if (capitalise && !word.isEmpty() && word.front().isLower())
            word.front() = word.front().toUpper();
        capitalise = false;
        out += word;
    };
    // Adds one space after a mark unless the text ends or a line break comes next.
    auto spaceBeforeNext = [&](qsizetype at) {
        if (at < text.size() && text.at(at) != QLatin1Char('\n'))
            out += QLatin1Char(' ');
    };

    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        // Commands are tried only where a word begins; other characters still pass through
        // copyWord so that a pending capital applies.
        const bool wordStart = isWordChar(c) && (i == 0 || !isWordChar(text.at(i - 1)));
        if (!wordStart) {
            if (isWordChar(c))
                copyWord(i, i + 1);
            else
                out += c;
            ++i;
            continue;
        }
        const SpokenCommand *command = nullptr;
        qsizetype end = -1;
        for (std::size_t k = 0; k < phrases.size(); ++k) {
            const qsizetype e = matchPhrase(text, i, phrases[k]);
            // Only a strictly later end replaces the choice, so the longest match wins, ties keep
            // the earlier table entry, and any match beats the starting -1.
            if (e > end) {
                end = e;
                command = &commands[k];
            }
        }
        if (!command) {
            qsizetype wordEnd = i;
            while (wordEnd < text.size() && isWordChar(text.at(wordEnd)))
                ++wordEnd;
            copyWord(i, wordEnd);
            i = wordEnd;
            continue;
        }
        const QString mark = QString::fromUtf8(command->output);
        const bool attaches = command->kind == K::Mark || command->kind == K::Close ||
                              command->kind == K::MarkLineBreak;
        // The phrase is kept as words when a determiner precedes it, when a complement follows it,
        // or when it would attach a mark with nothing before it on the line.
        const bool literal = determiners.contains(lastWord(out)) ||
                             complements.contains(nextWord(text, end)) ||
                             (attaches && nothingBefore(out));
        if (literal) {
            copyWord(i, end);
            i = end;
            continue;
        }
        switch (command->kind) {
        case K::Mark:
            // Blanks and marks already transcribed before the command give way to its mark, and
            // those after it are skipped; for example, "bonjour, virgule, ça va" becomes "bonjour,
            // ça va".
            chopBlanksAndMarks(out);
            if (french && spaceBeforeInFrench(mark))
                out += QLatin1Char(' ');
            out += mark;
            i = skipBlanksAndMarks(text, end);
            spaceBeforeNext(i);
            // Only ".", "?" and "!" set a capital for the next word.
            capitalise = endsSentence(mark);
            break;
        case K::MarkLineBreak:
            chopBlanksAndMarks(out);
            out += mark;
            // The mark stays at the end of the line, and one line break follows it.
            ensureLineBreaks(out, 1);
            i = skipBlanksAndMarks(text, end);
            capitalise = true;
            break;
        case K::LineBreak:
        case K::Paragraph:
            // Line breaks already present count toward the one or two needed, so "à la ligne à la
            // ligne" still yields a single newline.
            ensureLineBreaks(out, command->kind == K::Paragraph ? 2 : 1);
            i = skipBlanksAndMarks(text, end);
            capitalise = true;
            break;
        case K::Open:
            chopBlanks(out);
            // An opening sign is separated from the previous word by one space, except at the
            // start of the text or of a line.
            if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
                out += QLatin1Char(' ');
            out += mark;
            // French guillemets also take a space inside.
            if (french && mark == QStringLiteral("«"))
                out += QLatin1Char(' ');
            i = skipBlanks(text, end);
            // Commas transcribed right after the opening sign are dropped.
            while (i < text.size() && text.at(i) == QLatin1Char(','))
                i = skipBlanks(text, i + 1);
            break;
        case K::Close:
            // Blanks and commas before a closing sign are removed; in French, a space then goes
            // before "»".
            chopWhile(out,
                      [](QChar ch) { return isHorizontalSpace(ch) || ch == QLatin1Char(','); });
            if (french && spaceBeforeInFrench(mark))
                out += QLatin1Char(' ');
            out += mark;
            i = skipBlanks(text, end);
            // A space follows the closing sign only when a word, "(" or the other listed character
            // comes next, so a mark that follows stays attached.
            if (i < text.size() && (isWordChar(text.at(i)) || text.at(i) == QChar(0xAB) ||
                                    text.at(i) == QLatin1Char('(')))
                out += QLatin1Char(' ');
            break;
        }
    }
    // Trims the blanks a final command may leave at the end.
    chopBlanks(out);
    return out;
}

} // namespace vesper
