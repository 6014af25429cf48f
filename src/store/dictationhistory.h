#pragma once

#include "core/observable.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace vesper {

/// One delivered dictation. An immutable value once made.
struct DictationEntry {
    /// A new entry: random id, current time.
    DictationEntry(QString originalText, QString processedText, QString language, double duration);
    /// An entry with every field given (reading the file, tests).
    DictationEntry(QUuid id, double date, QString originalText, QString processedText,
                   QString language, double duration);

    QUuid id;
    /// Seconds since 2001-01-01 00:00:00 UTC, with the fraction.
    double date = 0.0;
    QString originalText;
    QString processedText;
    QString language;
    /// Length of the dictation in seconds.
    double duration = 0.0;

    /// `date` as an instant (millisecond precision).
    QDateTime dateTime() const;

    /// 2001-01-01 00:00:00 UTC, the origin of `date`.
    static QDateTime referenceDate();
    /// Seconds between referenceDate() and `instant`.
    static double secondsSinceReferenceDate(const QDateTime &instant);

    friend bool operator==(const DictationEntry &, const DictationEntry &) = default;
};

/// Reading and writing the history file. The format: one compact UTF-8 JSON
/// array, newest first; per entry an object with "id" (upper-case canonical
/// UUID), "date" (seconds since 2001-01-01 UTC), "originalText",
/// "processedText", "language" and "duration" (seconds); forward slashes inside
/// strings written as "\/". Reading accepts the keys in any order and ignores
/// extra keys; a missing key or a value of the wrong type rejects the file.
namespace historyfile {

QByteArray encode(const std::vector<DictationEntry> &entries);

/// The entries, or std::nullopt with `error` set to a description.
std::optional<std::vector<DictationEntry>> decode(const QByteArray &bytes, QString *error);

} // namespace historyfile

/// The last dictations, newest first, mirrored into "history.json" after every
/// change. Main thread only.
class DictationHistory : public QObject
{
    Q_OBJECT

public:
    /// Entries kept after an addition.
    static constexpr int kMaxEntries = 100;

    /// The process-wide history at defaultStoragePath(); made on first use.
    static DictationHistory &shared();

    /// A history kept at `storagePath`; creates the folder and loads the file.
    explicit DictationHistory(QString storagePath, QObject *parent = nullptr);
    ~DictationHistory() override;

    /// XDG data folder + "Vesper/history.json".
    static QString defaultStoragePath();

    QString storagePath() const { return m_storagePath; }
    int maxEntries() const { return kMaxEntries; }

    std::vector<DictationEntry> entries() const { return m_entries.value(); }
    /// Observers get the current list at once and every list assigned afterwards.
    Observable<std::vector<DictationEntry>> &entriesPublisher() { return m_entries; }

    /// Puts a new entry (new id, current time) first, keeps at most kMaxEntries,
    /// saves. A duration that is not a finite number is recorded as 0.
    void add(const QString &originalText, const QString &processedText, const QString &language,
             double duration);
    /// Empties the history and saves an empty array.
    void clear();

    /// Where an unreadable file was moved, if one was (empty otherwise).
    QString setAsidePath() const { return m_setAsidePath; }

Q_SIGNALS:
    /// After every change of the list (repeats included).
    void entriesChanged();

private:
    void load();
    void save();
    void setEntries(std::vector<DictationEntry> entries);
    bool setAsideUnreadableFile();

    QString m_storagePath;
    Observable<std::vector<DictationEntry>> m_entries;
    /// True while an unreadable file still sits at m_storagePath: it must be
    /// moved aside before a save may replace it.
    bool m_unreadablePending = false;
    QString m_setAsidePath;
};

} // namespace vesper
