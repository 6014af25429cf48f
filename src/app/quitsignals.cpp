/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the main thread through a self-pipe. The
 * handler writes the signal's number as one byte into a non-blocking pipe, and a socket notifier
 * on the reading end calls readPipe from the event loop, which emits received once per byte. The
 * write end lives in a global the handler reads, so only one object can hold it at a time.
 */
#include "app/quitsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vesper {

namespace {

constexpr int kHandled[] = {SIGTERM, SIGINT, SIGHUP};

/// The pipe's writing end, for the handler (async-signal-safe: a plain int).
volatile sig_atomic_t g_writeEnd = -1;

void onSignal(int signalNumber)
{
    // The interrupted code may be reading errno, and write can change it, so it is put back.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // Nothing else here: a full pipe drops the byte, and the earlier ones end the program anyway.
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
    errno = savedErrno;
}

void setAction(int signalNumber, void (*handler)(int))
{
    struct sigaction action {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls cut short by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    // A second object finds g_writeEnd already set and stays inactive. O_NONBLOCK keeps the
    // handler from blocking on a full pipe and keeps readPipe's loop from blocking once the pipe
    // is empty.
    if (g_writeEnd != -1 || ::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_writeEnd = m_pipe[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &QuitSignals::readPipe);
    for (const int signalNumber : kHandled)
        setAction(signalNumber, &onSignal);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    for (const int signalNumber : kHandled)
        setAction(signalNumber, SIG_DFL);
    g_writeEnd = -1;
    m_notifier.reset();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

QString QuitSignals::name(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

void QuitSignals::readPipe()
{
    unsigned char bytes[16];
    ssize_t count = 0;
    while ((count = ::read(m_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT received(bytes[i]);
    }
}

} // namespace vesper
