/*
 * Sends each diagnostic line to standard output and appends it, with a UTC time stamp, to a log
 * file that the constructor replaces with a session header. Whole-file writes go to a mkstemp file
 * beside the target, which is then renamed over it. Appends reopen the file with O_APPEND for each
 * line and fall back to a whole-file write when it cannot be opened. An optional observer runs
 * last, outside its mutex.
 */
#include "core/vesperlogger.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesper {

namespace {

constexpr mode_t kOwnerOnly = 0600;

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    // Loops because write may take fewer bytes than asked; EINTR retries, and any other error
    // returns false.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// Writes `bytes` as the whole content of `path`: temporary file, then rename.
void writeAtomically(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return;
    ::fchmod(fd, kOwnerOnly);
    const bool ok = writeAll(fd, bytes);
    ::close(fd);
    // On a failed write or rename the temporary file is removed; errors are otherwise dropped.
    if (!ok || ::rename(temp.constData(), target.constData()) != 0)
        ::unlink(temp.constData());
}

} // namespace

VesperLogger &VesperLogger::shared()
{
    static VesperLogger instance(defaultLogPath());
    return instance;
}

VesperLogger::VesperLogger(QString path)
    : m_logPath(std::move(path))
{
    const QString header = QStringLiteral("--- Session Démarrée %1 ---\n").arg(currentDate());
    writeAtomically(m_logPath, header.toUtf8());
}

QString VesperLogger::defaultLogPath()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString home = QDir::homePath();
    // A desktop location equal to home is rejected, so the log does not land loose in home.
    if (!desktop.isEmpty() && QDir(desktop) != QDir(home) && QFileInfo(desktop).isDir())
        return desktop + QStringLiteral("/vesper.log");

    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = home + QStringLiteral("/.local/state");
    const QString dir = state + QStringLiteral("/Vesper");
    QDir().mkpath(dir);
    return dir + QStringLiteral("/vesper.log");
}

QString VesperLogger::currentDate()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" +0000");
}

void VesperLogger::log(const QString &message)
{
    const QByteArray echo = message.toUtf8() + '\n';
    std::fwrite(echo.constData(), 1, static_cast<size_t>(echo.size()), stdout);
    std::fflush(stdout);

    const QByteArray line = (QStringLiteral("[%1] ").arg(currentDate()) + message).toUtf8() + '\n';
    const QByteArray path = QFile::encodeName(m_logPath);
    // No O_CREAT: if the log was deleted, open fails and the line becomes the whole new file
    // through writeAtomically.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        writeAll(fd, line);
        ::close(fd);
    } else {
        writeAtomically(m_logPath, line);
    }

    std::function<void(const QString &)> observer;
    {
        std::lock_guard lock(m_observerMutex);
        // Copied under the lock and called after its release, so an observer may call setObserver
        // without deadlocking.
        observer = m_observer;
    }
    if (observer)
        observer(message);
}

void VesperLogger::setObserver(std::function<void(const QString &)> observer)
{
    std::lock_guard lock(m_observerMutex);
    m_observer = std::move(observer);
}

} // namespace vesper
