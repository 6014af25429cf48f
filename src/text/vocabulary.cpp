/*
 * Reads and writes a line-based vocabulary file in which each line is either a single term or
 * "form, form => Written", with "#" starting a comment. parse decodes and checks each line on its
 * own, so a bad line is recorded as a VocabularyProblem with its 1-based number and skipped while
 * the other lines still load. format writes entries back through toLine, one per line, and
 * promptTerms lists the written forms with the last occurrence of each first and without
 * duplicates.
 */
#include "text/vocabulary.h"

#include <QSet>
#include <QStringDecoder>

namespace vesper {

namespace {

const QLatin1String kArrow("=>");

/// Collapses the blanks of a variant or a written form into single spaces.
QString simplified(const QString &text)
{
    return text.simplified();
}

} // namespace

QString VocabularyEntry::toLine() const
{
    if (!isReplacement())
        return written;
    // Written in the same "forms => Written" shape that parse reads, with the forms separated by
    // ", ".
    return variants.join(QStringLiteral(", ")) + QStringLiteral(" => ") + written;
}

QString VocabularyProblem::message() const
{
    return QStringLiteral("Ligne %1 : %2").arg(line).arg(reason);
}

Vocabulary Vocabulary::parse(const QByteArray &utf8)
{
    Vocabulary result;
    // Splitting on '\n' and dropping a trailing '\r' handles both LF and CRLF files; the empty
    // piece after a final newline is skipped as a blank line.
    const QList<QByteArray> lines = utf8.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        QByteArray raw = lines.at(i);
        if (raw.endsWith('\r'))
            raw.chop(1);
        auto problem = [&result, number](const QString &reason) {
            result.problems.append({number, reason});
        };
        // A fresh decoder per line keeps an invalid sequence on one line from affecting how the
        // next line is decoded.
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString line = decoder.decode(raw);
        if (decoder.hasError()) {
            problem(QStringLiteral("texte illisible (pas en UTF-8)"));
            continue;
        }
        // A byte order mark says nothing about the words: editors put one at
        // the start, and a file pasted together can hold more. Left in, it
        // would make an invisible term that no text matches.
        line.remove(QChar(0xFEFF));
        // Everything from "#" to the end of the line is dropped, so "#" cannot appear inside a
        // term.
        if (const qsizetype hash = line.indexOf(QLatin1Char('#')); hash >= 0)
            line.truncate(hash);
        line = simplified(line);
        if (line.isEmpty())
            continue;

        const qsizetype arrow = line.indexOf(kArrow);
        if (arrow < 0) {
            if (line.contains(QLatin1Char(','))) {
                problem(QStringLiteral("une virgule sans « => » (un terme seul n'a pas de "
                                       "virgule ; un remplacement s'écrit « forme, forme => "
                                       "Écriture »)"));
                continue;
            }
            result.entries.append({{}, line, number});
            continue;
        }
        // A second "=>" is searched for only after the first one.
        if (line.indexOf(kArrow, arrow + kArrow.size()) >= 0) {
            problem(QStringLiteral("plusieurs « => » sur la ligne"));
            continue;
        }
        const QString written = simplified(line.mid(arrow + kArrow.size()));
        if (written.isEmpty()) {
            problem(QStringLiteral("rien après « => »"));
            continue;
        }
        QStringList variants;
        bool emptyVariant = false;
        // Forms are deduplicated case-insensitively, keeping the first spelling: "Vesper, vesper
        // => V" keeps only "Vesper", while "a,,b => C" is rejected for its empty form.
        for (const QString &part : line.left(arrow).split(QLatin1Char(','))) {
            const QString variant = simplified(part);
            if (variant.isEmpty())
                emptyVariant = true;
            else if (!variants.contains(variant, Qt::CaseInsensitive))
                variants.append(variant);
        }
        // With "=> X" the left side splits into one empty form, so "rien avant" is reported rather
        // than the empty-form message.
        if (variants.isEmpty()) {
            problem(QStringLiteral("rien avant « => »"));
            continue;
        }
        if (emptyVariant) {
            problem(QStringLiteral("une forme vide entre deux virgules"));
            continue;
        }
        result.entries.append({variants, written, number});
    }
    return result;
}

QByteArray Vocabulary::format(const QList<VocabularyEntry> &entries)
{
    QByteArray out;
    for (const VocabularyEntry &entry : entries)
        out += entry.toLine().toUtf8() + '\n';
    return out;
}

QStringList Vocabulary::promptTerms() const
{
    QStringList terms;
    QSet<QString> seen;
    // Walking from the end puts later entries first: written forms A, B, A give [A, B].
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (!seen.contains(it->written)) {
            seen.insert(it->written);
            terms.append(it->written);
        }
    }
    return terms;
}

} // namespace vesper
