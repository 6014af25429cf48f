#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace vesper {

/// The two kinds of transcription server Vesper speaks to.
enum class ServerKind {
    WhisperCpp, ///< whisper.cpp's `whisper-server`: POST /inference
    OpenAI,     ///< an OpenAI-compatible POST /v1/audio/transcriptions
};

/// "whisper" or "openai" (the stored `serverKind`).
QString rawValue(ServerKind kind);
std::optional<ServerKind> serverKindFromRaw(const QString &raw);

/// Whether `host` names this machine: "localhost", 127.0.0.0/8 or ::1.
bool isLoopbackHost(const QString &host);

/// Why `address` cannot be used as a server address (French, for the model
/// card and the log), or nothing when it can: https to any host, or plain
/// http to this machine only; no user name or password in the address.
std::optional<QString> serverAddressProblem(const QString &address);

/// The URL a take is posted to: `address` with the kind's endpoint path
/// appended (kept when the address already ends with it). `address` must
/// have passed serverAddressProblem.
QUrl serverEndpoint(const QString &address, ServerKind kind);

/// 16 kHz mono samples as a 16-bit PCM WAV file.
QByteArray wavBytes(const std::vector<float> &samples, int sampleRate = 16000);

/// How a request to the server ended.
enum class ServerFailure {
    None,         ///< an answer with its text
    Unreachable,  ///< no connection, or the connection broke
    TimedOut,     ///< nothing from the server for the whole time-out
    Unauthorized, ///< 401 / 403: the token is wrong or missing
    TooLarge,     ///< 413: the take is over the server's limit
    Refused,      ///< another 3xx or 4xx answer
    ServerError,  ///< a 5xx answer
    Malformed,    ///< a 2xx answer without a readable text
};

struct ServerAnswer {
    ServerFailure failure = ServerFailure::None;
    QString text;   ///< the transcript (None)
    int status = 0; ///< the HTTP status, 0 without an answer
    QString detail; ///< what the server or the network said (never the token)
};

/// Reads an HTTP answer of either kind: a JSON object with a string "text".
ServerAnswer readServerAnswer(int httpStatus, const QByteArray &body);

/// The failure in words (French), for the log and the overlay.
QString serverFailureMessage(const ServerAnswer &answer);

} // namespace vesper
