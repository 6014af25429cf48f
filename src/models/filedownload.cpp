#include "models/filedownload.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslConfiguration>

namespace vesper {

namespace {

constexpr qint64 kReadChunk = 256 * 1024;

bool isSuccessStatus(const QVariant &status)
{
    // No status at all means a non-HTTP reply; only HTTP replies are fetched here.
    const int code = status.toInt();
    return status.isValid() && code >= 200 && code < 300;
}

} // namespace

FileDownload::FileDownload(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<vesper::FileDownload::Outcome>();
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &FileDownload::onStalled);
}

FileDownload::~FileDownload()
{
    drop();
}

bool FileDownload::start(const Request &request)
{
    if (m_running)
        return false;
    m_request = request;
    m_running = true;
    m_bytesWritten = 0;
    m_hash.reset();
    if (request.computeSha256)
        m_hash.emplace(QCryptographicHash::Sha256);

    m_file = std::make_unique<QSaveFile>(request.destination);
    if (!m_file->open(QIODevice::WriteOnly)) {
        const QString reason = m_file->errorString();
        fail(Failure::File, reason, fileProblem(request.destination));
        return true;
    }

    QNetworkRequest networkRequest(request.url);
    // Redirects are followed, never from https down to http.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::NoLessSafeRedirectPolicy);
    // The bytes as they are stored, so Content-Length counts what we write.
    networkRequest.setRawHeader("Accept-Encoding", "identity");
    if (!request.extraCaCertificates.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(request.extraCaCertificates);
        networkRequest.setSslConfiguration(configuration);
    }
    QNetworkReply *reply = m_network.get(networkRequest);
    reply->setReadBufferSize(4 * kReadChunk);
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, &FileDownload::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &FileDownload::onFinished);
    m_stallTimer.start(m_request.stallTimeout);
    return true;
}

void FileDownload::cancel()
{
    drop();
}

void FileDownload::onReadyRead()
{
    QNetworkReply *reply = m_reply;
    if (!reply || sender() != reply || !m_file)
        return;
    m_stallTimer.start(m_request.stallTimeout);
    writeAvailable(reply);
}

bool FileDownload::writeAvailable(QNetworkReply *reply)
{
    if (!isSuccessStatus(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute))) {
        // An error page is never stored; the outcome is decided when the reply ends.
        reply->skip(reply->bytesAvailable());
        return true;
    }
    while (reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(kReadChunk);
        if (chunk.isEmpty())
            break;
        if (m_file->write(chunk) != chunk.size()) {
            fail(Failure::File, m_file->errorString(), fileProblem(m_file->fileName()));
            return false;
        }
        if (m_hash)
            m_hash->addData(chunk);
        m_bytesWritten += chunk.size();
    }
    // One progress report per delivery of data. Without a length the progress
    // stays where it is until the end.
    const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (total > 0)
        Q_EMIT progress(static_cast<double>(m_bytesWritten) / static_cast<double>(total));
    return true;
}

void FileDownload::onStalled()
{
    if (!m_reply)
        return;
    const QString reason =
        QStringLiteral("Délai dépassé : aucune donnée reçue pendant %1 s")
            .arg(QLocale().toString(static_cast<double>(m_request.stallTimeout.count()) / 1000.0,
                                    'g', 3));
    fail(Failure::Stalled, reason, reason);
}

void FileDownload::onFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (reply != m_reply)
        return; // a reply dropped by a cancel or a failure

    m_stallTimer.stop();
    const QString transportError =
        reply->error() != QNetworkReply::NoError ? reply->errorString() : QString();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && !isSuccessStatus(status)) {
        const QString reason =
            QStringLiteral("Le serveur a répondu %1 %2")
                .arg(status.toInt())
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                .trimmed();
        fail(Failure::HttpStatus, reason,
             QStringLiteral("%1 (%2)").arg(reason, reply->url().toString()), transportError);
        return;
    }
    if (!transportError.isEmpty()) {
        fail(Failure::Transport, transportError, transportError, transportError);
        return;
    }
    if (!status.isValid()) {
        const QString reason = QStringLiteral("Réponse non HTTP");
        fail(Failure::NotHttp, reason,
             QStringLiteral("%1 (%2)").arg(reason, reply->url().toString()));
        return;
    }
    if (!writeAvailable(reply)) // whatever is still buffered
        return;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() != m_bytesWritten) {
        const QString reason = QStringLiteral("Téléchargement incomplet : %1 octets reçus sur %2")
                                   .arg(m_bytesWritten)
                                   .arg(length.toLongLong());
        fail(Failure::Incomplete, reason, reason);
        return;
    }
    commit();
}

void FileDownload::commit()
{
    const QString destination = m_request.destination;
    // A file already at the destination is replaced by the rename itself; a
    // directory has to go first.
    const QFileInfo existing(destination);
    if (existing.isDir() && !existing.isSymLink() && !QDir(destination).removeRecursively()) {
        const QString reason = QStringLiteral("Impossible de supprimer %1").arg(destination);
        fail(Failure::File, reason, reason);
        return;
    }
    if (!m_file->commit()) {
        fail(Failure::File, m_file->errorString(), fileProblem(destination));
        return;
    }
    Outcome outcome;
    outcome.bytes = m_bytesWritten;
    if (m_hash)
        outcome.sha256 = QString::fromLatin1(m_hash->result().toHex());
    m_file.reset();
    m_reply = nullptr;
    m_running = false;
    m_hash.reset();
    m_bytesWritten = 0;
    Q_EMIT finished(outcome);
}

QString FileDownload::fileProblem(const QString &path) const
{
    return QStringLiteral("%1 (fichier %2, QFileDevice::FileError %3)")
        .arg(m_file->errorString(), path)
        .arg(int(m_file->error()));
}

void FileDownload::fail(Failure failure, const QString &reason, const QString &detail,
                        const QString &transportError)
{
    Outcome outcome;
    outcome.failure = failure;
    outcome.reason = reason;
    outcome.detail = detail;
    outcome.transportError = transportError;
    outcome.bytes = m_bytesWritten;
    drop();
    Q_EMIT finished(outcome);
}

void FileDownload::drop()
{
    m_stallTimer.stop();
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset(); // an uncommitted file removes its temporary file
    }
    m_hash.reset();
    m_bytesWritten = 0;
    m_running = false;
}

} // namespace vesper
