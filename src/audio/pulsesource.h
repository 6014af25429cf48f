#pragma once

#include "audio/audiosource.h"

#include <QString>

#include <chrono>
#include <memory>

struct pa_simple;

namespace vesper {

/// A microphone of the PulseAudio (or PipeWire-Pulse) server: the one the
/// user chose (a source name), else the server's default source.
///
/// open() asks the server, through libpulse's threaded main loop and within a
/// bounded time, for the chosen source — when the server has none of that
/// name (or it is a sink's monitor), for the default source, and notice()
/// then says so — and its sample spec, then opens a
/// blocking record stream (libpulse simple API) on that source, at its own
/// rate and channel count, in 32-bit float. The query connection stays open
/// for the session to learn when the source is removed or the server stops.
/// A sink monitor is not a microphone: a default source that is one is refused.
class PulseSource : public AudioSource
{
public:
    /// Longest wait for the sound server while opening.
    static constexpr std::chrono::milliseconds kServerTimeout{3000};

    /// `preferredSource` empty: the server's default source.
    explicit PulseSource(std::chrono::milliseconds serverTimeout = kServerTimeout,
                         QString preferredSource = {});
    ~PulseSource() override;
    PulseSource(const PulseSource &) = delete;
    PulseSource &operator=(const PulseSource &) = delete;

    /// Asks the server for its default source without recording: success when
    /// it is a microphone, otherwise the reason, as open() would give it.
    static Outcome checkDefaultMicrophone(std::chrono::milliseconds serverTimeout = kServerTimeout);

    /// As checkDefaultMicrophone, for the source a capture of
    /// `preferredSource` would record (that one, else the default).
    static Outcome checkMicrophone(const QString &preferredSource,
                                   std::chrono::milliseconds serverTimeout = kServerTimeout);
    /// What the user is told when their microphone is absent and the default one records.
    static QString absentSourceNotice(const QString &sourceName);

    Outcome open() override;
    QString notice() const override { return m_notice; }
    bool read(AudioBlock &block, int frames) override;
    QString endReason() const override;

    /// After a successful open: the source's name and description.
    QString sourceName() const { return m_sourceName; }
    QString sourceDescription() const { return m_sourceDescription; }

    struct Query; // the server connection of the threaded main loop

private:
    Outcome querySource();

    std::chrono::milliseconds m_serverTimeout;
    QString m_preferredSource;
    QString m_notice;
    std::unique_ptr<Query> m_query;
    pa_simple *m_stream = nullptr;

    QString m_sourceName;
    QString m_sourceDescription;
    double m_rate = 0.0;
    int m_channels = 0;
    QString m_endReason;
};

} // namespace vesper
