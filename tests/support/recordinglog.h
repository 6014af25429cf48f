/*
 * Captures each line the shared logger reports by installing a lambda as its observer on
 * construction and clearing the observer on destruction. The mutex lets the observer append while
 * a test reads, and lines() hands back a copy taken under the lock.
 */
#pragma once

#include "core/vesperlogger.h"

#include <QStringList>

#include <mutex>

namespace vesper::test {

/// Collects every line logged through VesperLogger::shared() while alive.
class RecordingLog
{
public:
    RecordingLog()
    {
        VesperLogger::shared().setObserver([this](const QString &line) {
            std::lock_guard lock(m_mutex);
            m_lines.append(line);
        });
    }
    ~RecordingLog() { VesperLogger::shared().setObserver(nullptr); }
    RecordingLog(const RecordingLog &) = delete;
    RecordingLog &operator=(const RecordingLog &) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool contains(const QString &line) const { return lines().contains(line); }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace vesper::test
