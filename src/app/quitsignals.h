#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace vesper {

/// SIGTERM (logout, `systemctl --user stop`, `kill`), SIGINT (Ctrl+C) and
/// SIGHUP (the terminal closed), told on the main thread: the handler only
/// writes the signal's number into a pipe, whose reading end a socket
/// notifier watches from the event loop. One at a time in a process; the
/// default actions come back when it goes.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    /// The handlers are installed (false: the pipe could not be made, and
    /// the signals keep their default action).
    bool isActive() const { return m_notifier != nullptr; }

    /// "SIGTERM", "SIGINT", "SIGHUP".
    static QString name(int signalNumber);

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace vesper
