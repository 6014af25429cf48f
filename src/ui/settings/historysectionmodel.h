#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

namespace vesper {

class DictationHistory;

/// The history card: how many dictations are kept, clearing them, and the
/// 20 newest with their relative time. Clicking a row copies its text.
class HistorySectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by SettingsWindow")

    Q_PROPERTY(int count READ count NOTIFY entriesChanged)
    /// "3 dictee(s)".
    Q_PROPERTY(QString countText READ countText NOTIFY entriesChanged)
    /// The newest entries, at most 20: maps of "id", "text" and "when".
    Q_PROPERTY(QVariantList rows READ rows NOTIFY entriesChanged)
    /// The row that shows "Copié" now, "" when none.
    Q_PROPERTY(QString copiedId READ copiedId NOTIFY copiedIdChanged)

public:
    using Clock = std::function<QDateTime()>;
    /// Puts text on the clipboard.
    using Copier = std::function<void(const QString &text)>;

    HistorySectionModel(DictationHistory &history, std::chrono::milliseconds copiedDisplay,
                        std::chrono::milliseconds refreshInterval, QObject *parent = nullptr);

    int count() const;
    QString countText() const;
    QVariantList rows() const;
    QString copiedId() const { return m_copiedId; }

    /// Empties the history at once.
    Q_INVOKABLE void clear();
    /// Puts the entry's cleaned text on the clipboard; the row says "Copié" for a moment.
    Q_INVOKABLE void copyEntry(const QString &id);

    /// The relative times refresh only while the card can be seen.
    void setShown(bool shown);
    void setClock(Clock clock) { m_now = std::move(clock); }
    void setCopier(Copier copier) { m_copy = std::move(copier); }

Q_SIGNALS:
    void entriesChanged();
    void copiedIdChanged();

private:
    QPointer<DictationHistory> m_history;
    Clock m_now;
    Copier m_copy;
    QString m_copiedId;
    QTimer m_copiedTimer;
    QTimer m_refreshTimer;
};

} // namespace vesper
