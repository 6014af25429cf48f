#pragma once

#include "text/vocabulary.h"
#include "text/vocabularyreplacer.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace vesper {

/// The user's vocabulary file, `vocabulary.txt` in Vesper's XDG config
/// folder (~/.config/Vesper/vocabulary.txt). Read again when it changed on
/// disk since the last read; a missing file is an empty vocabulary. Lives on
/// one thread (the main thread in the application).
class VocabularyFile
{
public:
    /// `path` empty: the default location.
    explicit VocabularyFile(QString path = QString());

    /// ~/.config/Vesper/vocabulary.txt (following XDG_CONFIG_HOME).
    static QString defaultPath();
    const QString &path() const { return m_path; }

    /// The vocabulary as the file holds it now; the problems of a new read
    /// are logged once.
    std::shared_ptr<const Vocabulary> current();
    /// Replaces the file with `entries` (written beside it, then renamed);
    /// the failure in words, if any.
    std::optional<QString> save(const QList<VocabularyEntry> &entries);

private:
    QString m_path;
    std::shared_ptr<const Vocabulary> m_vocabulary;
    QDateTime m_modified;
    qint64 m_size = -1;
    bool m_read = false;
};

/// The replacer of a vocabulary file, built again only when the file changed.
class VocabularyReplacerCache
{
public:
    explicit VocabularyReplacerCache(VocabularyFile &file);
    std::shared_ptr<const VocabularyReplacer> current();

private:
    VocabularyFile &m_file;
    std::shared_ptr<const Vocabulary> m_source;
    std::shared_ptr<const VocabularyReplacer> m_replacer;
};

} // namespace vesper
