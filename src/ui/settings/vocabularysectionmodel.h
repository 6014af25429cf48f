#pragma once

#include "text/vocabulary.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace vesper {

/// The "VOCABULAIRE" card over the vocabulary file: its entries, adding,
/// editing and removing one (the file's other lines, comments and malformed
/// ones included, stay as they are), importing another file's entries,
/// exporting the file, and the malformed lines named with their numbers.
/// Also the "Corriger…" of a history row. The file is read again each time
/// the card asks (the user may edit it by hand meanwhile).
class VocabularySectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by SettingsWindow")

    /// The entries as their lines, in file order.
    Q_PROPERTY(QStringList entries READ entries NOTIFY changed)
    /// "Ligne 3 : …" for each line skipped.
    Q_PROPERTY(QStringList problems READ problems NOTIFY changed)
    /// What the last action said (a refusal, an import's count); may be empty.
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    explicit VocabularySectionModel(QString path, QObject *parent = nullptr);

    QStringList entries() const;
    QStringList problems() const;
    QString message() const { return m_message; }

    /// Appends `line` (a term or "forme, forme => Écriture"); false, and the
    /// reason in `message`, when it is not one.
    Q_INVOKABLE bool add(const QString &line);
    /// Replaces entry `index` by `line`; false as add.
    Q_INVOKABLE bool edit(int index, const QString &line);
    Q_INVOKABLE void remove(int index);
    /// Appends the entries of the file at `url` not already here.
    Q_INVOKABLE bool importFile(const QUrl &url);
    /// Writes the vocabulary file's text to `url`.
    Q_INVOKABLE bool exportFile(const QUrl &url);
    /// "Corriger…": the words of `text` closest to `written` become its
    /// variant ("cubernetes => Kubernetes"); false when `written` is empty.
    Q_INVOKABLE bool correct(const QString &text, const QString &written);
    /// Reads the file again.
    Q_INVOKABLE void reload();

Q_SIGNALS:
    void changed();

private:
    /// `line` parsed alone; its message set when it is not one entry.
    std::optional<VocabularyEntry> parseOne(const QString &line);
    bool save(const QString &successMessage = {});

    QString m_path;
    QStringList m_lines;
    Vocabulary m_vocabulary;
    QString m_message;
};

} // namespace vesper
