#include "ui/settings/historysectionmodel.h"

#include "store/dictationhistory.h"
#include "ui/settings/sectionrules.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>

namespace vesper {

HistorySectionModel::HistorySectionModel(DictationHistory &history,
                                         std::chrono::milliseconds copiedDisplay,
                                         std::chrono::milliseconds refreshInterval, QObject *parent)
    : QObject(parent)
    , m_history(&history)
    , m_now([] { return QDateTime::currentDateTimeUtc(); })
    , m_copy([](const QString &text) { QGuiApplication::clipboard()->setText(text); })
{
    connect(&history, &DictationHistory::entriesChanged, this,
            &HistorySectionModel::entriesChanged);
    m_copiedTimer.setSingleShot(true);
    m_copiedTimer.setInterval(copiedDisplay);
    connect(&m_copiedTimer, &QTimer::timeout, this, [this] {
        m_copiedId.clear();
        Q_EMIT copiedIdChanged();
    });
    m_refreshTimer.setInterval(refreshInterval);
    connect(&m_refreshTimer, &QTimer::timeout, this, &HistorySectionModel::entriesChanged);
}

int HistorySectionModel::count() const
{
    return m_history ? static_cast<int>(m_history->entries().size()) : 0;
}

QString HistorySectionModel::countText() const
{
    return dictationCountText(count());
}

QVariantList HistorySectionModel::rows() const
{
    QVariantList rows;
    if (!m_history)
        return rows;
    const QDateTime now = m_now();
    const auto entries = m_history->entries();
    for (const DictationEntry &entry : entries) {
        if (rows.size() >= kHistoryRowsShown)
            break;
        rows.append(QVariantMap{
            {QStringLiteral("id"), entry.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("text"), entry.processedText},
            {QStringLiteral("when"), relativeTimeText(entry.dateTime(), now)},
        });
    }
    return rows;
}

void HistorySectionModel::clear()
{
    if (m_history)
        m_history->clear();
}

void HistorySectionModel::copyEntry(const QString &id)
{
    if (!m_history)
        return;
    for (const DictationEntry &entry : m_history->entries()) {
        if (entry.id.toString(QUuid::WithoutBraces) != id)
            continue;
        m_copy(entry.processedText);
        m_copiedId = id;
        m_copiedTimer.start();
        Q_EMIT copiedIdChanged();
        return;
    }
}

void HistorySectionModel::setShown(bool shown)
{
    if (shown) {
        m_refreshTimer.start();
        Q_EMIT entriesChanged(); // the times are fresh when the card appears
    } else {
        m_refreshTimer.stop();
    }
}

} // namespace vesper
