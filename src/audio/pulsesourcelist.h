#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

namespace vesper {

/// One input source of the sound server, as the microphone picker offers it.
struct InputSource {
    QString name;        ///< what the settings keep ("inputDevice")
    QString description; ///< what the user reads

    friend bool operator==(const InputSource &, const InputSource &) = default;
};

/// The input sources of the PulseAudio (or PipeWire-Pulse) server, kept up to
/// date while the object lives: libpulse's threaded main loop lists them and
/// hears of every source added, changed or removed (subscription); each new
/// list is handed to the thread that made the object and announced by
/// `sourcesChanged`. A sink's monitor is the sound going out, not a microphone:
/// monitors are left out. Without a sound server the list is empty; when the
/// server goes away (it restarted) or was not there, a new connection is
/// tried every `kReconnectDelay`.
class PulseSourceList : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kReconnectDelay{2000};

    explicit PulseSourceList(QObject *parent = nullptr);
    ~PulseSourceList() override;

    /// In the server's order; empty until the first answer.
    const std::vector<InputSource> &sources() const { return m_sources; }

    struct Connection; // the server connection of the threaded main loop

Q_SIGNALS:
    void sourcesChanged();

private:
    void publish(std::vector<InputSource> sources);
    void connectToServer();
    /// Connection `generation` failed or ended: another is tried after
    /// kReconnectDelay.
    void lost(int generation);

    std::unique_ptr<Connection> m_connection;
    int m_generation = 0;
    QTimer m_reconnect;
    std::vector<InputSource> m_sources;
};

} // namespace vesper
