/*
 * Sends one take to a transcription server as a multipart form and reports how it ended through a
 * callback. configure and setToken set the address, kind and token that each later transcribe
 * uses. transcribe builds the form and posts it, then arms a silence time-out and a progress beat.
 * When the reply finishes, it turns the reply into a ServerAnswer. The reply owns the form and
 * both timers, so all of them go when the reply is deleted.
 */
#include "speech/engines/servertranscriber.h"

#include "core/languages.h"
#include "speech/engines/whisperprovider.h"
#include "speech/speechmodel.h"

#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace vesper {

namespace {

// A plain text field with only a Content-Disposition header.
QHttpPart formField(const char *name, const QByteArray &value)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArray("form-data; name=\"") + name + '"');
    part.setBody(value);
    return part;
}

} // namespace

ServerTranscriber::ServerTranscriber(QObject *parent)
    : QObject(parent)
{
    // Set for the whole manager and again on each request, so the token never follows a redirect.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

void ServerTranscriber::configure(const QString &address, ServerKind kind)
{
    m_address = address.trimmed();
    m_kind = kind;
}

void ServerTranscriber::transcribe(const std::vector<float> &samples, const QString &languageCode,
                                   ProgressClock &progress, Done done)
{
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArrayLiteral("form-data; name=\"file\"; filename=\"dictee.wav\""));
    file.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("audio/wav"));
    file.setBody(wavBytes(samples));
    form->append(file);
    form->append(formField("language", whisperLanguageFor(languageCode)));
    form->append(formField("response_format", "json"));
    // The same priming as the local Whisper model (French punctuation).
    if (const char *prompt = WhisperProvider::promptFor(languageCode))
        form->append(formField("prompt", prompt));
    // OpenAI-compatible servers are sent a model name; whisper-server is sent a zero temperature
    // instead.
    if (m_kind == ServerKind::OpenAI)
        form->append(formField("model", "whisper-1"));
    else
        form->append(formField("temperature", "0.0"));

    QNetworkRequest request(serverEndpoint(m_address, m_kind));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The header is only added when a token is set; it goes only to m_address's endpoint.
    if (!m_token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    QNetworkReply *reply = m_network.post(request, form);
    // Parented to the reply so the form lives until the upload is done.
    form->setParent(reply);

    // The silence time-out and the progress beat live as long as the reply.
    auto *silence = new QTimer(reply);
    silence->setSingleShot(true);
    silence->setInterval(m_silenceTimeout);
    auto *beat = new QTimer(reply);
    beat->setInterval(kProgressBeat);
    // Shared by the silence handler and the finished handler: abort() also ends in finished with
    // status 0, and this flag tells a time-out apart from Unreachable.
    auto timedOut = std::make_shared<bool>(false);
    // Any byte moving either way restarts the silence count. Every lambda holds progress by
    // reference, so the clock must outlive the reply.
    const auto moved = [silence, &progress] {
        progress.tick();
        silence->start();
    };
    connect(reply, &QNetworkReply::uploadProgress, silence, moved);
    connect(reply, &QNetworkReply::downloadProgress, silence, moved);
    connect(beat, &QTimer::timeout, reply, [&progress] { progress.tick(); });
    connect(silence, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    // For the message only: 30000 ms reads as "30 s".
    const auto seconds = m_silenceTimeout.count() / 1000.0;
    connect(
        reply, &QNetworkReply::finished, this, [reply, timedOut, seconds, done = std::move(done)] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            ServerAnswer answer;
            if (*timedOut) {
                answer.failure = ServerFailure::TimedOut;
                answer.detail = QStringLiteral("rien reçu depuis %1 s").arg(seconds);
            } else if (status == 0) {
                answer.failure = ServerFailure::Unreachable;
                answer.detail = reply->errorString();
            } else {
                answer = readServerAnswer(status, reply->readAll());
            }
            done(std::move(answer));
        });
    // Started after every connection is made; the silence count runs from here until the first
    // progress signal.
    progress.tick();
    silence->start();
    beat->start();
}

} // namespace vesper
