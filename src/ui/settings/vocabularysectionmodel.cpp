#include "ui/settings/vocabularysectionmodel.h"

#include "store/vocabularyfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace vesper {

namespace {

/// Edit distance between two short texts, letters compared case-insensitively.
int distance(const QString &a, const QString &b)
{
    const QString x = a.toCaseFolded();
    const QString y = b.toCaseFolded();
    std::vector<int> row(static_cast<std::size_t>(y.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int above = row[static_cast<std::size_t>(j)];
            row[static_cast<std::size_t>(j)] =
                std::min({above + 1, row[static_cast<std::size_t>(j - 1)] + 1,
                          diagonal + (x.at(i - 1) == y.at(j - 1) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

/// The run of as many words of `text` as `written` has that is closest to it.
QString closestWords(const QString &text, const QString &written)
{
    QStringList words;
    for (QString word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        while (!word.isEmpty() && !word.front().isLetterOrNumber())
            word.remove(0, 1);
        while (!word.isEmpty() && !word.back().isLetterOrNumber())
            word.chop(1);
        if (!word.isEmpty())
            words.append(word);
    }
    const qsizetype span =
        std::max<qsizetype>(1, written.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
    QString best;
    int bestDistance = std::numeric_limits<int>::max();
    for (qsizetype i = 0; i + span <= words.size(); ++i) {
        const QString candidate = words.mid(i, span).join(QLatin1Char(' '));
        const int d = distance(candidate, written);
        if (d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

} // namespace

VocabularySectionModel::VocabularySectionModel(QString path, QObject *parent)
    : QObject(parent)
    , m_path(path.isEmpty() ? VocabularyFile::defaultPath() : std::move(path))
{
    reload();
}

void VocabularySectionModel::reload()
{
    QFile file(m_path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    m_vocabulary = Vocabulary::parse(bytes);
    m_lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (!m_lines.isEmpty() && m_lines.back().isEmpty())
        m_lines.removeLast();
    Q_EMIT changed();
}

QStringList VocabularySectionModel::entries() const
{
    QStringList lines;
    for (const VocabularyEntry &entry : m_vocabulary.entries)
        lines.append(entry.toLine());
    return lines;
}

QStringList VocabularySectionModel::problems() const
{
    QStringList messages;
    for (const VocabularyProblem &problem : m_vocabulary.problems)
        messages.append(problem.message());
    return messages;
}

std::optional<VocabularyEntry> VocabularySectionModel::parseOne(const QString &line)
{
    const Vocabulary parsed = Vocabulary::parse(line.toUtf8());
    if (!parsed.problems.isEmpty()) {
        m_message = parsed.problems.front().reason;
        Q_EMIT changed();
        return std::nullopt;
    }
    if (parsed.entries.size() != 1) {
        m_message = QStringLiteral("ligne vide");
        Q_EMIT changed();
        return std::nullopt;
    }
    return parsed.entries.front();
}

bool VocabularySectionModel::save(const QString &successMessage)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    QByteArray text = m_lines.join(QLatin1Char('\n')).toUtf8();
    if (!text.isEmpty())
        text += '\n';
    const bool ok =
        file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
    m_message = ok ? successMessage
                   : QStringLiteral("Enregistrement impossible : %1").arg(file.errorString());
    reload();
    return ok;
}

bool VocabularySectionModel::add(const QString &line)
{
    const std::optional<VocabularyEntry> entry = parseOne(line);
    if (!entry)
        return false;
    m_lines.append(entry->toLine());
    return save();
}

bool VocabularySectionModel::edit(int index, const QString &line)
{
    if (index < 0 || index >= m_vocabulary.entries.size())
        return false;
    const std::optional<VocabularyEntry> entry = parseOne(line);
    if (!entry)
        return false;
    m_lines[m_vocabulary.entries.at(index).line - 1] = entry->toLine();
    return save();
}

void VocabularySectionModel::remove(int index)
{
    if (index < 0 || index >= m_vocabulary.entries.size())
        return;
    m_lines.removeAt(m_vocabulary.entries.at(index).line - 1);
    save();
}

bool VocabularySectionModel::importFile(const QUrl &url)
{
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        m_message = QStringLiteral("Import impossible : %1").arg(file.errorString());
        Q_EMIT changed();
        return false;
    }
    const Vocabulary imported = Vocabulary::parse(file.readAll());
    const QStringList present = entries();
    int added = 0;
    for (const VocabularyEntry &entry : imported.entries) {
        if (!present.contains(entry.toLine()) && !m_lines.contains(entry.toLine())) {
            m_lines.append(entry.toLine());
            ++added;
        }
    }
    QString message = QStringLiteral("%1 entrée(s) importée(s)").arg(added);
    for (const VocabularyProblem &problem : imported.problems)
        message += QStringLiteral(" — %1 ignorée").arg(problem.message());
    return save(message);
}

bool VocabularySectionModel::exportFile(const QUrl &url)
{
    QSaveFile file(url.toLocalFile());
    QByteArray text = m_lines.join(QLatin1Char('\n')).toUtf8();
    if (!text.isEmpty())
        text += '\n';
    const bool ok =
        file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
    m_message = ok ? QStringLiteral("Exporté vers %1").arg(url.toLocalFile())
                   : QStringLiteral("Export impossible : %1").arg(file.errorString());
    Q_EMIT changed();
    return ok;
}

bool VocabularySectionModel::correct(const QString &text, const QString &written)
{
    const QString right = written.simplified();
    if (right.isEmpty() || right.contains(QLatin1String("=>")) || right.contains(QLatin1Char(',')))
        return false;
    const QString heard = closestWords(text, right);
    if (heard.isEmpty() || heard == right)
        return add(right);
    return add(heard + QStringLiteral(" => ") + right);
}

} // namespace vesper
