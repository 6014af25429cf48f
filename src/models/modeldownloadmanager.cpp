#include "models/modeldownloadmanager.h"

#include "core/vesperlogger.h"
#include "models/whispermodelregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>

#include <utility>

namespace vesper {

namespace {

constexpr qint64 kReadChunk = 256 * 1024;

bool isSuccessStatus(const QVariant &status)
{
    // No status at all means a non-HTTP reply; only HTTP replies are fetched here.
    const int code = status.toInt();
    return status.isValid() && code >= 200 && code < 300;
}

bool removeItem(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

} // namespace

ModelDownloadManager::ModelDownloadManager(QObject *parent)
    : QObject(parent)
    , m_baseUrl(QString::fromUtf8(kModelHostBase))
{
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &ModelDownloadManager::onStalled);
}

ModelDownloadManager::~ModelDownloadManager()
{
    dropTransfer();
}

QString ModelDownloadManager::modelsDirectory()
{
    static const QString directory = [] {
        QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (base.isEmpty())
            base = QDir::homePath() + QStringLiteral("/.local/share");
        const QString dir = base + QStringLiteral("/Vesper/Models");
        QDir().mkpath(dir); // a failure shows later, when a file is stored there
        return dir;
    }();
    return directory;
}

bool ModelDownloadManager::isModelDownloaded(const WhisperModelInfo &model) const
{
    if (model.isEmbedded)
        return true;
    return QFileInfo::exists(localPath(model));
}

QString ModelDownloadManager::localPath(const WhisperModelInfo &model) const
{
    return modelsDirectory() + QLatin1Char('/') + model.filename;
}

void ModelDownloadManager::download(const WhisperModelInfo &model, Completion completion)
{
    if (isDownloading()) {
        vlog(QStringLiteral("Download: Déjà en cours"));
        return;
    }
    // The file in the models folder, also for the embedded model (fetched
    // there when the installation has none).
    if (QFileInfo::exists(localPath(model))) {
        vlog(QStringLiteral("Download: Modèle déjà présent"));
        if (completion)
            completion(localPath(model));
        return;
    }

    m_completion = std::move(completion);
    setCurrentModelFilename(model.filename);
    setIsDownloading(true);
    setDownloadProgress(0.0);
    setError(std::nullopt);
    vlog(QStringLiteral("Download: Début %1 (%2)").arg(model.displayName, model.sizeFormatted()));

    // The body goes to a temporary file beside the destination and is renamed
    // into place only once it is complete.
    m_file = std::make_unique<QSaveFile>(localPath(model));
    if (!m_file->open(QIODevice::WriteOnly)) {
        const QString reason = m_file->errorString();
        fail(QStringLiteral("%1 (fichier %2, QFileDevice::FileError %3)")
                 .arg(reason, localPath(model))
                 .arg(int(m_file->error())),
             reason);
        return;
    }

    // Each model comes from its own address; a base set in its place (a
    // mirror, the tests' local server) serves every file by name.
    QString base = m_baseUrl.toString();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const bool ownAddress = base == QLatin1String(kModelHostBase);
    QNetworkRequest request(ownAddress ? model.downloadURL
                                       : QUrl(base + QLatin1Char('/') + model.filename));
    // Redirects are followed, never from HTTPS down to HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Ask for the bytes as they are stored, so Content-Length counts what we write.
    request.setRawHeader("Accept-Encoding", "identity");

    QNetworkReply *reply = m_network.get(request);
    reply->setReadBufferSize(4 * kReadChunk);
    m_downloadTask = reply;
    connect(reply, &QNetworkReply::readyRead, this, &ModelDownloadManager::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &ModelDownloadManager::onFinished);
    m_stallTimer.start(m_stallTimeout);
}

void ModelDownloadManager::cancelDownload()
{
    dropTransfer();
    setIsDownloading(false);
    setDownloadProgress(0.0);
    setCurrentModelFilename(std::nullopt);
    vlog(QStringLiteral("Download: Annulé"));
}

void ModelDownloadManager::deleteModel(const WhisperModelInfo &model)
{
    if (model.isEmbedded)
        return;
    removeItem(localPath(model)); // a missing file or a failure is not reported
    vlog(QStringLiteral("Download: Modèle %1 supprimé").arg(model.id));
}

void ModelDownloadManager::onReadyRead()
{
    QNetworkReply *reply = m_downloadTask;
    if (!reply || sender() != reply || !m_file)
        return;
    m_stallTimer.start(m_stallTimeout);
    writeAvailable(reply);
}

bool ModelDownloadManager::writeAvailable(QNetworkReply *reply)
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
            const QString reason = m_file->errorString();
            fail(QStringLiteral("%1 (fichier %2, QFileDevice::FileError %3)")
                     .arg(reason, m_file->fileName())
                     .arg(int(m_file->error())),
                 reason);
            return false;
        }
        m_bytesWritten += chunk.size();
    }
    // One progress report per delivery of data. Without a length the progress
    // stays where it is until the end.
    const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (total > 0)
        setDownloadProgress(static_cast<double>(m_bytesWritten) / static_cast<double>(total));
    return true;
}

void ModelDownloadManager::onStalled()
{
    if (!m_downloadTask)
        return;
    const QString reason =
        QStringLiteral("Délai dépassé : aucune donnée reçue pendant %1 s")
            .arg(QLocale().toString(static_cast<double>(m_stallTimeout.count()) / 1000.0, 'g', 3));
    fail(reason, reason);
}

void ModelDownloadManager::onFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (reply != m_downloadTask)
        return; // a reply dropped by a cancel or a failure

    m_stallTimer.stop();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && !isSuccessStatus(status)) {
        const QString reason =
            QStringLiteral("Le serveur a répondu %1 %2")
                .arg(status.toInt())
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                .trimmed();
        fail(QStringLiteral("%1 (%2)").arg(reason, reply->url().toString()), reason);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        const QString reason = reply->errorString();
        fail(reason, reason);
        return;
    }
    if (!status.isValid()) {
        const QString reason = QStringLiteral("Réponse non HTTP");
        fail(QStringLiteral("%1 (%2)").arg(reason, reply->url().toString()), reason);
        return;
    }
    if (!writeAvailable(reply)) // whatever is still buffered
        return;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() != m_bytesWritten) {
        const QString reason = QStringLiteral("Téléchargement incomplet : %1 octets reçus sur %2")
                                   .arg(m_bytesWritten)
                                   .arg(length.toLongLong());
        fail(reason, reason);
        return;
    }
    finishSuccessfully();
}

void ModelDownloadManager::finishSuccessfully()
{
    const QString destination = modelsDirectory() + QLatin1Char('/') + *m_currentModelFilename;

    // A file already at the destination is replaced by the rename itself; a
    // directory has to go first.
    const QFileInfo existing(destination);
    if (existing.isDir() && !existing.isSymLink() && !QDir(destination).removeRecursively()) {
        const QString reason = QStringLiteral("Impossible de supprimer %1").arg(destination);
        fail(reason, reason);
        return;
    }
    if (!m_file->commit()) {
        const QString reason = m_file->errorString();
        fail(QStringLiteral("%1 (fichier %2, QFileDevice::FileError %3)")
                 .arg(reason, destination)
                 .arg(int(m_file->error())),
             reason);
        return;
    }
    m_file.reset();
    m_downloadTask = nullptr;
    m_bytesWritten = 0;

    const QFileInfo stored(destination);
    const qint64 size = stored.exists() ? stored.size() : 0;
    vlog(QStringLiteral("Download: Terminé ✓ (%1)").arg(formatByteCount(size)));

    setIsDownloading(false);
    setDownloadProgress(1.0);
    setCurrentModelFilename(std::nullopt);
    if (auto completion = std::exchange(m_completion, {}))
        completion(destination);
}

void ModelDownloadManager::fail(const QString &logDescription, const QString &errorText)
{
    dropTransfer();
    vlog(QStringLiteral("Download: ERREUR: ") + logDescription);
    setError(errorText);
    setIsDownloading(false);
    setCurrentModelFilename(std::nullopt);
    if (auto completion = std::exchange(m_completion, {}))
        completion(std::nullopt);
}

void ModelDownloadManager::dropTransfer()
{
    m_stallTimer.stop();
    if (QNetworkReply *reply = m_downloadTask) {
        m_downloadTask = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset(); // an uncommitted file removes its temporary file
    }
    m_bytesWritten = 0;
}

void ModelDownloadManager::setDownloadProgress(double value)
{
    m_downloadProgress.set(value);
    Q_EMIT downloadProgressChanged(value);
}

void ModelDownloadManager::setIsDownloading(bool value)
{
    m_isDownloading.set(value);
    Q_EMIT isDownloadingChanged(value);
}

void ModelDownloadManager::setError(std::optional<QString> value)
{
    m_error.set(value);
    Q_EMIT errorChanged(value.value_or(QString()));
}

void ModelDownloadManager::setCurrentModelFilename(std::optional<QString> value)
{
    m_currentModelFilename = std::move(value);
    Q_EMIT currentModelFilenameChanged(m_currentModelFilename.value_or(QString()));
}

} // namespace vesper
