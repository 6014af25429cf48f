#include "update/updateservice.h"

#include "core/vesperlogger.h"
#include "models/whispermodelinfo.h"
#include "store/settingsstore.h"
#include "update/archivestager.h"
#include "update/installscript.h"
#include "update/releaseverifier.h"
#include "update/versioncompare.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <utility>

namespace vesper {

namespace {

const QString kNoUpdate = QStringLiteral("Pas de mise à jour disponible");
const QString kChecksumFailed = QStringLiteral("Vérification SHA256 échouée — fichier corrompu");
const QString kNoChecksum =
    QStringLiteral("Mise à jour refusée : le manifeste ne donne pas de SHA256");
const QString kNotHttps =
    QStringLiteral("Mise à jour refusée : l'archive n'est pas servie en https");
const QString kBadSignature = QStringLiteral("Signature de la mise à jour invalide");
const QString kNoArchive = QStringLiteral("Archive de mise à jour introuvable");
const QString kPreparationFailed = QStringLiteral("Erreur préparation installation");

// `request` trusting the configured extra authorities besides the system's.
void addTrust(QNetworkRequest &request, const QList<QSslCertificate> &extra)
{
    if (extra.isEmpty())
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(extra);
    request.setSslConfiguration(configuration);
}

double secondsSinceEpoch()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

bool removeItem(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

// The temporary folder must be ours alone: a folder (not a link) owned by this
// user that nobody else may write to. Anything else there could swap files
// between their verification and their installation.
std::optional<QString> checkPrivateFolder(const QString &path)
{
    if (!QFileInfo::exists(path))
        QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    struct stat st {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("Dossier temporaire non sûr : %1").arg(path);
    return std::nullopt;
}

struct Verdict {
    QString computed;
    bool checksumOk = false;
    bool signatureOk = true;
};

} // namespace

UpdateService::UpdateService(UpdateConfig config, std::unique_ptr<UpdateHost> host, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_host(std::move(host))
    , m_installKind(detectInstallKind(m_host->applicationDir()))
{
    connect(&m_transfer, &FileDownload::progress, this,
            [this](double fraction) { setState(UpdateState::downloading(fraction)); });
    connect(&m_transfer, &FileDownload::finished, this, &UpdateService::onDownloadFinished);
}

UpdateService::~UpdateService()
{
    dropTransfer();
}

std::optional<QString> UpdateService::availableUpdateVersion() const
{
    const UpdateState s = state();
    if (s.kind == UpdateState::Kind::UpdateAvailable)
        return s.version;
    return std::nullopt;
}

QString UpdateService::archivePath() const
{
    return m_config.tempDir + QLatin1Char('/') + QLatin1String(kArchiveName);
}

QString UpdateService::stagingPath() const
{
    return m_config.tempDir + QLatin1Char('/') + QLatin1String(kStagingName);
}

QString UpdateService::scriptPath() const
{
    return m_config.tempDir + QLatin1Char('/') + QLatin1String(kScriptName);
}

QString UpdateService::currentVersion()
{
    return QStringLiteral(VESPER_VERSION);
}

QString UpdateService::currentVersionString()
{
    return QStringLiteral("v") + currentVersion();
}

QString UpdateService::sizeText() const
{
    return formatByteCount(state().sizeBytes);
}

std::optional<QString> UpdateService::installationProblem() const
{
    const QString app = m_host->applicationDir();
    // Replacing a file needs its folder writable; the binary's folder and
    // Vesper's own data folder are the ones an update touches.
    for (const QString &dir :
         {app, app + QStringLiteral("/bin"), app + QStringLiteral("/share/vesper")}) {
        const QFileInfo info(dir);
        if (dir != app && !info.exists())
            continue;
        if (!info.isDir() || !info.isWritable())
            return QStringLiteral("Installation non modifiable : %1").arg(app);
    }
    return std::nullopt;
}

void UpdateService::setState(const UpdateState &state)
{
    m_state.set(state);
    Q_EMIT stateChanged(state);
}

void UpdateService::checkForUpdates(bool force)
{
    if (packageManaged()) {
        vlog(QStringLiteral("Update: Mises à jour : gestionnaire de paquets"));
        return;
    }
    const SettingsStore &settings = SettingsStore::shared();
    if (!force) {
        const double elapsed = secondsSinceEpoch() - settings.lastUpdateCheck();
        if (elapsed < static_cast<double>(kUpdateCheckInterval.count())) {
            vlog(QStringLiteral("Update: Vérification récente, ignorée (il y a %1s)")
                     .arg(static_cast<qint64>(std::trunc(elapsed))));
            return;
        }
    }
    setState(UpdateState::checking());
    vlog(QStringLiteral("Update: Vérification des mises à jour..."));
    if (!m_config.manifestUrl.isValid() || m_config.manifestUrl.isRelative()) {
        setState(UpdateState::error(QStringLiteral("URL invalide")));
        return;
    }
    QNetworkRequest request(m_config.manifestUrl);
    request.setTransferTimeout(static_cast<int>(kManifestRequestTimeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    addTrust(request, m_config.extraCaCertificates);
    QNetworkReply *reply = m_manifestNetwork.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // An HTTP answer, whatever its status, is read as a manifest (an error
        // page fails to decode); only a failure to get one is a network error.
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (reply->error() != QNetworkReply::NoError && !answered)
            handleManifestResponse(std::nullopt, reply->errorString());
        else
            handleManifestResponse(reply->readAll(), std::nullopt);
    });
}

void UpdateService::handleManifestResponse(const std::optional<QByteArray> &data,
                                           const std::optional<QString> &error)
{
    SettingsStore::shared().setLastUpdateCheck(secondsSinceEpoch());
    if (error) {
        vlog(QStringLiteral("Update: Erreur réseau — ") + *error);
        setState(UpdateState::error(QStringLiteral("Erreur réseau: ") + *error));
        return;
    }
    if (!data || data->isEmpty()) {
        setState(UpdateState::error(QStringLiteral("Réponse vide")));
        return;
    }
    QString decodeError;
    const auto manifest = VersionManifest::decode(*data, &decodeError);
    if (!manifest) {
        vlog(QStringLiteral("Update: Erreur parsing manifest — ") + decodeError);
        setState(UpdateState::error(QStringLiteral("Format de réponse invalide")));
        return;
    }
    const QString current = currentVersion();
    vlog(QStringLiteral("Update: Version actuelle=%1, dernière=%2").arg(current, manifest->latest));
    if (compareVersions(manifest->latest, current) > 0) {
        for (const AppVersionInfo &entry : manifest->versions) {
            if (entry.version != manifest->latest)
                continue;
            m_availableVersion = entry;
            vlog(QStringLiteral("Update: v%1 disponible !").arg(entry.version));
            // No download is offered for an installation this user cannot replace.
            if (const auto problem = installationProblem()) {
                vlog(QStringLiteral("Update: ERREUR ") + *problem);
                setState(UpdateState::error(*problem));
                return;
            }
            setState(UpdateState::updateAvailable(entry.version, entry.releaseNotes,
                                                  entry.dmgSizeBytes));
            return;
        }
        setState(UpdateState::upToDate());
        return;
    }
    setState(UpdateState::upToDate());
    vlog(QStringLiteral("Update: À jour ✓"));
}

void UpdateService::downloadUpdate()
{
    const QUrl url =
        m_availableVersion ? QUrl(m_availableVersion->dmgURL, QUrl::StrictMode) : QUrl();
    if (!m_availableVersion || !url.isValid() || url.isRelative()) {
        setState(UpdateState::error(kNoUpdate));
        return;
    }
    // Code fetched from the network runs only once proven intact: an archive
    // without a checksum, or fetched without TLS, is never taken.
    if (url.scheme() != QLatin1String("https")) {
        vlog(QStringLiteral("Update: ERREUR adresse non https — ") + m_availableVersion->dmgURL);
        setState(UpdateState::error(kNotHttps));
        return;
    }
    if (m_availableVersion->sha256.trimmed().isEmpty()) {
        vlog(QStringLiteral("Update: ERREUR pas de hash SHA256 dans le manifest"));
        setState(UpdateState::error(kNoChecksum));
        return;
    }
    if (const auto problem = installationProblem()) {
        setState(UpdateState::error(*problem));
        return;
    }
    if (const auto problem = checkPrivateFolder(m_config.tempDir)) {
        setState(UpdateState::error(*problem));
        return;
    }

    dropTransfer();
    ++m_generation;
    setState(UpdateState::downloading(0.0));
    vlog(QStringLiteral("Update: Téléchargement v%1 depuis %2")
             .arg(m_availableVersion->version, m_availableVersion->dmgURL));

    // Streamed to a temporary file beside the destination, renamed when
    // complete; its digest is taken on the way.
    FileDownload::Request request;
    request.url = url;
    request.destination = archivePath();
    request.stallTimeout = kUpdateTransferTimeout;
    request.extraCaCertificates = m_config.extraCaCertificates;
    request.computeSha256 = true;
    m_transfer.start(request);
}

void UpdateService::onDownloadFinished(const FileDownload::Outcome &outcome)
{
    if (!outcome.ok()) {
        if (outcome.failure == FileDownload::Failure::File) {
            vlog(QStringLiteral("Update: ERREUR déplacement fichier — ") + outcome.detail);
            setState(UpdateState::error(outcome.reason));
            return;
        }
        const QString reason =
            outcome.transportError.isEmpty() ? outcome.reason : outcome.transportError;
        vlog(QStringLiteral("Update: ERREUR téléchargement — ") + reason);
        setState(UpdateState::error(QStringLiteral("Erreur: ") + reason));
        return;
    }
    const QString dest = archivePath();
    vlog(QStringLiteral("Update: Téléchargement terminé ✓ (%1)")
             .arg(formatByteCount(outcome.bytes)));
    setState(UpdateState::verifying());
    verify(dest, outcome.sha256, m_generation);
}

void UpdateService::verify(const QString &path, const QString &computed, quint64 generation)
{
    const QString expected = m_availableVersion ? m_availableVersion->sha256.trimmed() : QString();
    if (expected.isEmpty()) {
        // Never installed unverified.
        QFile::remove(path);
        setState(UpdateState::error(kNoChecksum));
        return;
    }
    const QString signature = m_availableVersion->signature;
    const QByteArray key = m_config.releasePublicKey;

    auto *watcher = new QFutureWatcher<Verdict>(this);
    connect(watcher, &QFutureWatcher<Verdict>::finished, this,
            [this, watcher, path, expected, generation] {
                watcher->deleteLater();
                const Verdict verdict = watcher->result();
                if (generation != m_generation)
                    return; // cancelled meanwhile; cancel removed the file
                if (!verdict.checksumOk) {
                    QFile::remove(path);
                    setState(UpdateState::error(kChecksumFailed));
                    return;
                }
                if (!verdict.signatureOk) {
                    QFile::remove(path);
                    setState(UpdateState::error(kBadSignature));
                    return;
                }
                m_downloadedPath = path;
                vlog(QStringLiteral("Update: Prêt à installer"));
                setState(UpdateState::readyToInstall());
            });
    watcher->setFuture(QtConcurrent::run([path, computed, expected, signature, key] {
        Verdict verdict;
        verdict.computed = computed;
        if (verdict.computed.isEmpty())
            return verdict; // no digest: no log line
        verdict.checksumOk = verdict.computed == expected.toLower();
        vlog(QStringLiteral("Update: SHA256 %1 — attendu=%2... calculé=%3...")
                 .arg(verdict.checksumOk ? QStringLiteral("OK ✓") : QStringLiteral("MISMATCH ✗"),
                      expected.left(12), verdict.computed.left(12)));
        if (verdict.checksumOk && !key.isEmpty()) {
            verdict.signatureOk = verifyReleaseSignature(path, signature, key);
            vlog(QStringLiteral("Update: Signature %1")
                     .arg(verdict.signatureOk ? QStringLiteral("OK ✓")
                                              : QStringLiteral("INVALIDE ✗")));
        }
        return verdict;
    }));
}

void UpdateService::cancelDownload()
{
    dropTransfer();
    ++m_generation;
    if (m_downloadedPath) {
        QFile::remove(*m_downloadedPath);
        m_downloadedPath.reset();
    }
    setState(offeredOrIdle());
    vlog(QStringLiteral("Update: Téléchargement annulé"));
}

UpdateState UpdateService::offeredOrIdle() const
{
    if (!m_availableVersion)
        return UpdateState::idle();
    return UpdateState::updateAvailable(m_availableVersion->version,
                                        m_availableVersion->releaseNotes,
                                        m_availableVersion->dmgSizeBytes);
}

void UpdateService::installUpdate()
{
    if (!m_downloadedPath || !QFileInfo::exists(*m_downloadedPath)) {
        setState(UpdateState::error(kNoArchive));
        return;
    }
    setState(UpdateState::installing());
    vlog(QStringLiteral("Update: Installation en cours..."));

    const QString archive = *m_downloadedPath;
    const QString staging = stagingPath();
    const QString script = scriptPath();
    const QString tempDir = m_config.tempDir;
    const std::optional<QString> problem = installationProblem();
    const quint64 generation = m_generation;

    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        finishInstall(watcher->result(), generation);
    });
    // Everything that can fail happens here, before this process hands over.
    watcher->setFuture(QtConcurrent::run([=]() -> QString {
        if (problem)
            return *problem;
        if (const auto unsafe = checkPrivateFolder(tempDir))
            return *unsafe;
        removeItem(staging);
        if (!QDir().mkpath(staging))
            return kPreparationFailed;
        if (const auto why = stageArchive(archive, staging)) {
            vlog(QStringLiteral("Update: ERREUR extraction — ") + *why);
            return QStringLiteral("Erreur extraction: ") + *why;
        }
        const QFileInfo binary(staging + QStringLiteral("/bin/vesper"));
        if (!binary.isFile() || binary.isSymLink() || !binary.isExecutable())
            return QStringLiteral("Pas de bin/vesper dans l'archive");
        QSaveFile file(script);
        if (!file.open(QIODevice::WriteOnly) || file.write(installScriptText().toUtf8()) < 0 ||
            !file.commit() ||
            !QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return kPreparationFailed;
        return {};
    }));
}

void UpdateService::finishInstall(const QString &error, quint64 generation)
{
    if (generation != m_generation)
        return;
    if (!error.isEmpty()) {
        setState(UpdateState::error(error));
        return;
    }
    vlog(QStringLiteral("Update: Lancement du helper d'installation, fermeture de l'app..."));
    const QStringList arguments = installScriptArguments(scriptPath(), m_host->processId(),
                                                         m_host->applicationDir(), stagingPath());
    if (!m_host->startDetached(QStringLiteral("/bin/bash"), arguments)) {
        setState(UpdateState::error(kPreparationFailed));
        return;
    }
    if (m_downloadedPath)
        QFile::remove(*m_downloadedPath);
    m_downloadedPath.reset();
    m_host->quit();
}

void UpdateService::dropTransfer()
{
    m_transfer.cancel(); // nothing is left of a transfer under way
}

} // namespace vesper
