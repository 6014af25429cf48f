#include "models/modeldownloadmanager.h"

#include "core/vesperlogger.h"
#include "models/whispermodelregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <utility>

namespace vesper {

namespace {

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
    connect(&m_transfer, &FileDownload::progress, this, &ModelDownloadManager::setDownloadProgress);
    connect(&m_transfer, &FileDownload::finished, this, &ModelDownloadManager::onFinished);
}

ModelDownloadManager::~ModelDownloadManager() = default;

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

    // Each model comes from its own address; a base set in its place (a
    // mirror, the tests' local server) serves every file by name.
    QString base = m_baseUrl.toString();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const bool ownAddress = base == QLatin1String(kModelHostBase);
    FileDownload::Request request;
    request.url = ownAddress ? model.downloadURL : QUrl(base + QLatin1Char('/') + model.filename);
    request.destination = localPath(model);
    request.stallTimeout = m_stallTimeout;
    m_transfer.start(request);
}

void ModelDownloadManager::cancelDownload()
{
    m_transfer.cancel();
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

void ModelDownloadManager::onFinished(const FileDownload::Outcome &outcome)
{
    if (!outcome.ok()) {
        fail(outcome.detail, outcome.reason);
        return;
    }
    const QString destination = modelsDirectory() + QLatin1Char('/') + *m_currentModelFilename;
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
    m_transfer.cancel();
    vlog(QStringLiteral("Download: ERREUR: ") + logDescription);
    setError(errorText);
    setIsDownloading(false);
    setCurrentModelFilename(std::nullopt);
    if (auto completion = std::exchange(m_completion, {}))
        completion(std::nullopt);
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
