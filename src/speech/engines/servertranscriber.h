#pragma once

#include "speech/engines/serverrequest.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <vector>

namespace vesper {

class ProgressClock;

/// Sends one take at a time to a transcription server (whisper.cpp's
/// `/inference` or an OpenAI-compatible `/v1/audio/transcriptions`) as a
/// multipart form with a 16 kHz mono WAV, on the owner thread's event loop.
/// Redirects are not followed (the token goes to the address given, nowhere
/// else); https peers are verified as Qt does by default.
class ServerTranscriber : public QObject
{
    Q_OBJECT
public:
    /// How long the server may stay silent: counted from the last byte that
    /// went either way (the upload, then the answer), so a long take on a slow
    /// link is not cut while it moves.
    static constexpr std::chrono::milliseconds kSilenceTimeout{30000};
    /// How often a request in flight tells the progress clock that the engine
    /// still works (the state machine's own time-out must not end it first).
    static constexpr std::chrono::milliseconds kProgressBeat{1000};

    using Done = std::function<void(ServerAnswer)>;

    explicit ServerTranscriber(QObject *parent = nullptr);

    /// Takes go to `address` (already accepted by serverAddressProblem) from
    /// now on; an empty address turns the server off.
    void configure(const QString &address, ServerKind kind);
    /// The bearer token, or empty for none. Never logged.
    void setToken(const QString &token) { m_token = token; }
    /// Replaces kSilenceTimeout (tests).
    void setSilenceTimeout(std::chrono::milliseconds timeout) { m_silenceTimeout = timeout; }
    /// Whether takes go to a server.
    bool isActive() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }

    /// Posts `samples` (16 kHz mono) in the language of the stored code
    /// `languageCode`; `done` runs once on the owner thread. Ticks `progress`
    /// while the request lives.
    void transcribe(const std::vector<float> &samples, const QString &languageCode,
                    ProgressClock &progress, Done done);

private:
    QNetworkAccessManager m_network;
    QString m_address;
    ServerKind m_kind = ServerKind::WhisperCpp;
    QString m_token;
    std::chrono::milliseconds m_silenceTimeout = kSilenceTimeout;
};

} // namespace vesper
