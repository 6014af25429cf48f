/*
 * Builds and reads the exchange with a transcription server, without keeping any state.
 * serverAddressProblem vets the address the user typed, and serverEndpoint appends the kind's path
 * to an address that passed it. wavBytes packs the samples into the uploaded file, and
 * readServerAnswer turns an HTTP status and body into a ServerAnswer. serverFailureMessage then
 * puts that answer's failure into French words. Any text taken from the server passes through
 * errorDetail, which caps it at kDetailLength characters.
 */
#include "speech/engines/serverrequest.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace vesper {

namespace {

// Caps the server's own words kept in a detail, so a whole error page adds at most 200 characters
// to a message.
constexpr qsizetype kDetailLength = 200;

QString endpointPath(ServerKind kind)
{
    return kind == ServerKind::OpenAI ? QStringLiteral("/v1/audio/transcriptions")
                                      : QStringLiteral("/inference");
}

/// What an error answer says: {"error": "…"} (whisper.cpp) or
/// {"error": {"message": "…"}} (OpenAI), else the start of the body.
QString errorDetail(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    QString detail;
    if (doc.isObject()) {
        const QJsonValue error = doc.object().value(QLatin1String("error"));
        // A missing "error", or one that is neither a string nor an object, gives an empty string
        // here, which sends the code to the raw-body fallback below.
        detail = error.isObject() ? error.toObject().value(QLatin1String("message")).toString()
                                  : error.toString();
    }
    if (detail.isEmpty())
        detail = QString::fromUtf8(body.left(kDetailLength)).simplified();
    // Cut again because a JSON message can itself be longer than the cap.
    return detail.left(kDetailLength);
}

} // namespace

QString rawValue(ServerKind kind)
{
    return kind == ServerKind::OpenAI ? QStringLiteral("openai") : QStringLiteral("whisper");
}

// Exact, case-sensitive inverse of rawValue: "OpenAI" or an empty string gives nullopt.
std::optional<ServerKind> serverKindFromRaw(const QString &raw)
{
    if (raw == QLatin1String("whisper"))
        return ServerKind::WhisperCpp;
    if (raw == QLatin1String("openai"))
        return ServerKind::OpenAI;
    return std::nullopt;
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QString> serverAddressProblem(const QString &address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Adresse du serveur vide");
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("Adresse du serveur invalide : %1").arg(trimmed);
    // Credentials in the URL are refused so the token travels only in the Authorization header.
    if (!url.userInfo().isEmpty())
        return QStringLiteral("Adresse refusée : pas d'identifiants dans l'adresse (le jeton a "
                              "son propre champ)");
    // serverEndpoint edits only the path, so a query or fragment would ride along on every
    // request.
    if (url.hasQuery() || url.hasFragment())
        return QStringLiteral("Adresse du serveur invalide : %1").arg(trimmed);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return std::nullopt;
    if (scheme == QLatin1String("http")) {
        if (isLoopbackHost(url.host()))
            return std::nullopt;
        return QStringLiteral("Adresse refusée : http en clair seulement vers cette machine "
                              "(127.0.0.1, localhost, ::1) — utilisez https:// pour %1")
            .arg(url.host());
    }
    // Reached by any other scheme, such as ftp or ws.
    return QStringLiteral("Adresse refusée : seuls https:// et http:// (vers cette machine) "
                          "sont acceptés");
}

QUrl serverEndpoint(const QString &address, ServerKind kind)
{
    QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString endpoint = endpointPath(kind);
    QString path = url.path();
    if (!path.endsWith(endpoint)) {
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        path += endpoint;
    }
    url.setPath(path);
    return url;
}

// Writes a 44-byte header, then 2 bytes per sample; one second at 16 kHz is 16000 samples, giving
// 32000 data bytes.
QByteArray wavBytes(const std::vector<float> &samples, int sampleRate)
{
    const auto dataBytes = static_cast<quint32>(samples.size() * 2);
    QByteArray out;
    out.reserve(static_cast<qsizetype>(44 + dataBytes));
    const auto u32 = [&out](quint32 v) {
        const quint32 le = qToLittleEndian(v);
        out.append(reinterpret_cast<const char *>(&le), 4);
    };
    const auto u16 = [&out](quint16 v) {
        const quint16 le = qToLittleEndian(v);
        out.append(reinterpret_cast<const char *>(&le), 2);
    };
    out.append("RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: the other 36 header bytes plus the
    // data.
    u32(36 + dataBytes);
    out.append("WAVEfmt ", 8);
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(static_cast<quint32>(sampleRate));
    // Byte rate is sampleRate × 2 bytes per mono frame (32000 at 16 kHz); then block align 2 and
    // 16 bits per sample.
    u32(static_cast<quint32>(sampleRate) * 2);
    u16(2);
    u16(16);
    out.append("data", 4);
    u32(dataBytes);
    for (const float s : samples) {
        // NaN or infinity becomes 0, and the value is clamped to ±1 then scaled: 0.5 →
        // lround(16383.5) = 16384, and -1 → -32767.
        const float clamped = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
        u16(static_cast<quint16>(static_cast<qint16>(std::lround(clamped * 32767.0f))));
    }
    return out;
}

ServerAnswer readServerAnswer(int httpStatus, const QByteArray &body)
{
    ServerAnswer answer;
    answer.status = httpStatus;
    // Checked in this order, so 413 is TooLarge rather than Refused; a 3xx, since redirects are
    // not followed, lands in Refused.
    if (httpStatus == 401 || httpStatus == 403) {
        answer.failure = ServerFailure::Unauthorized;
    } else if (httpStatus == 413) {
        answer.failure = ServerFailure::TooLarge;
    } else if (httpStatus >= 500) {
        answer.failure = ServerFailure::ServerError;
    } else if (httpStatus < 200 || httpStatus >= 300) {
        answer.failure = ServerFailure::Refused;
    }
    if (answer.failure != ServerFailure::None) {
        answer.detail = errorDetail(body);
        return answer;
    }
    // A non-JSON body leaves the document null and reports the parse error; valid JSON that is not
    // an object, or has no string "text", gives "pas de champ".
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    const QJsonValue text =
        doc.isObject() ? doc.object().value(QLatin1String("text")) : QJsonValue();
    if (!text.isString()) {
        answer.failure = ServerFailure::Malformed;
        answer.detail = doc.isNull()
                            ? QStringLiteral("JSON illisible : %1").arg(error.errorString())
                            : QStringLiteral("pas de champ \"text\"");
        return answer;
    }
    // An empty "text" still succeeds, with empty text; simplified() also trims the transcript.
    answer.text = text.toString().simplified();
    return answer;
}

QString serverFailureMessage(const ServerAnswer &answer)
{
    const QString detail =
        answer.detail.isEmpty() ? QString() : QStringLiteral(" : ") + answer.detail;
    switch (answer.failure) {
    case ServerFailure::None:
        return {};
    case ServerFailure::Unreachable:
        return QStringLiteral("Serveur injoignable") + detail;
    case ServerFailure::TimedOut:
        return QStringLiteral("Serveur muet, délai dépassé") + detail;
    case ServerFailure::Unauthorized:
        // The server's detail is not shown for Unauthorized or TooLarge.
        return QStringLiteral("Jeton refusé par le serveur (HTTP %1)").arg(answer.status);
    case ServerFailure::TooLarge:
        return QStringLiteral("Dictée trop grande pour le serveur (HTTP 413)");
    case ServerFailure::Refused:
        // The detail goes inside the parentheses, for example "(HTTP 404 : Not found)".
        return QStringLiteral("Requête refusée par le serveur (HTTP %1%2)")
            .arg(answer.status)
            .arg(detail);
    case ServerFailure::ServerError:
        return QStringLiteral("Erreur du serveur (HTTP %1%2)").arg(answer.status).arg(detail);
    case ServerFailure::Malformed:
        return QStringLiteral("Réponse du serveur illisible") + detail;
    }
    return {};
}

} // namespace vesper
