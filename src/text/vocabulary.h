#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace vesper {

/// One line of the vocabulary file: a term to be recognised as written
/// ("Kubernetes"), or a replacement ("chat gpt, chatgpt => ChatGPT").
struct VocabularyEntry {
    /// What is heard and replaced; empty for a term.
    QStringList variants;
    /// The term, or the replacement's right side, exactly as written.
    QString written;
    /// 1-based line number in the file.
    int line = 0;

    bool isReplacement() const { return !variants.isEmpty(); }
    /// The entry as one line of the file.
    QString toLine() const;
    bool operator==(const VocabularyEntry &other) const = default;
};

/// A line that was skipped, with why.
struct VocabularyProblem {
    int line = 0;
    QString reason;
    /// "Ligne 3 : …", as the settings window and the log show it.
    QString message() const;
};

/// The parsed vocabulary file. A term line is any text without "=>" or ",";
/// a replacement line is "variant[, variant…] => written"; "#" starts a
/// comment (to the end of the line); blank lines are ignored. A line that is
/// neither is named in `problems` and skipped.
struct Vocabulary {
    QList<VocabularyEntry> entries;
    QList<VocabularyProblem> problems;

    static Vocabulary parse(const QByteArray &utf8);
    /// The entries as a file, one line each (comments and bad lines are not kept).
    static QByteArray format(const QList<VocabularyEntry> &entries);
    /// Terms and replacement targets, the most recently added (the last
    /// lines: new entries go to the end) first, each once.
    QStringList promptTerms() const;
};

} // namespace vesper
