#include "store/vocabularyfile.h"

#include "core/vesperlogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace vesper {

VocabularyFile::VocabularyFile(QString path)
    : m_path(path.isEmpty() ? defaultPath() : std::move(path))
    , m_vocabulary(std::make_shared<const Vocabulary>())
{
}

QString VocabularyFile::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Vesper/vocabulary.txt");
}

std::shared_ptr<const Vocabulary> VocabularyFile::current()
{
    const QFileInfo info(m_path);
    const bool exists = info.isFile();
    const QDateTime modified = exists ? info.lastModified() : QDateTime();
    const qint64 size = exists ? info.size() : -1;
    if (m_read && modified == m_modified && size == m_size)
        return m_vocabulary;
    m_read = true;
    m_modified = modified;
    m_size = size;
    if (!exists) {
        m_vocabulary = std::make_shared<const Vocabulary>();
        return m_vocabulary;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        vlog(QStringLiteral("Vocabulaire: Lecture impossible de %1 (%2)")
                 .arg(m_path, file.errorString()));
        m_vocabulary = std::make_shared<const Vocabulary>();
        return m_vocabulary;
    }
    auto vocabulary = std::make_shared<Vocabulary>(Vocabulary::parse(file.readAll()));
    for (const VocabularyProblem &problem : vocabulary->problems)
        vlog(QStringLiteral("Vocabulaire: %1 — ligne ignorée").arg(problem.message()));
    vlog(QStringLiteral("Vocabulaire: %1 entrées lues").arg(vocabulary->entries.size()));
    m_vocabulary = std::move(vocabulary);
    return m_vocabulary;
}

std::optional<QString> VocabularyFile::save(const QList<VocabularyEntry> &entries)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(Vocabulary::format(entries));
    if (!file.commit())
        return file.errorString();
    m_read = false;
    return std::nullopt;
}

VocabularyReplacerCache::VocabularyReplacerCache(VocabularyFile &file)
    : m_file(file)
{
}

std::shared_ptr<const VocabularyReplacer> VocabularyReplacerCache::current()
{
    std::shared_ptr<const Vocabulary> vocabulary = m_file.current();
    if (vocabulary != m_source || !m_replacer) {
        m_source = vocabulary;
        m_replacer = std::make_shared<const VocabularyReplacer>(*vocabulary);
    }
    return m_replacer;
}

} // namespace vesper
