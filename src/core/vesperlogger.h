#pragma once

#include <QString>

#include <functional>
#include <mutex>

namespace vesper {

/// The one diagnostic channel: every line goes to standard output and is
/// appended, time-stamped, to a plain-text log file that starts afresh at
/// each launch. Never fails towards its callers; callable from any thread.
class VesperLogger
{
public:
    /// The process-wide instance; made on first use (which writes the header).
    static VesperLogger &shared();

    /// A logger writing to `path`; the file is replaced by the session header.
    explicit VesperLogger(QString path);

    void log(const QString &message);

    QString logPath() const { return m_logPath; }

    /// Where the log lives: the desktop folder when there is one, otherwise
    /// the XDG state folder + "Vesper".
    static QString defaultLogPath();
    /// "2025-03-14 09:26:53 +0000" for the current time.
    static QString currentDate();

    /// Extra in-process listener (tests, diagnostics). Called after the line is written.
    void setObserver(std::function<void(const QString &)> observer);

private:
    QString m_logPath;
    std::mutex m_observerMutex;
    std::function<void(const QString &)> m_observer;
};

/// Shorthand for VesperLogger::shared().log(message).
inline void vlog(const QString &message)
{
    VesperLogger::shared().log(message);
}

} // namespace vesper
