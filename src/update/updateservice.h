#pragma once

#include "core/observable.h"
#include "models/filedownload.h"
#include "update/installkind.h"
#include "update/updateconfig.h"
#include "update/updatehost.h"
#include "update/updatestate.h"
#include "update/versionmanifest.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace vesper {

/// Time-out of the manifest request.
inline constexpr std::chrono::milliseconds kManifestRequestTimeout{60000};
/// An archive transfer that receives nothing for this long fails.
inline constexpr std::chrono::milliseconds kUpdateTransferTimeout{30000};
/// Minimum time between two unforced checks.
inline constexpr std::chrono::seconds kUpdateCheckInterval{86400};

/// The self-updater. Checks the version manifest, downloads the announced
/// release archive over https, verifies its SHA-256 (and, when the build has
/// a release key, its Ed25519 signature), unpacks it into a staging folder and
/// hands over to the install helper, which replaces the installation once
/// this process has ended and starts the new version.
///
/// Lives on the main thread; every assignment of `state` happens there. The
/// archive's digest is taken while it arrives (FileDownload); the signature
/// and the unpacking run on the thread pool.
class UpdateService : public QObject
{
    Q_OBJECT
    /// "idle", "checking", "upToDate", "updateAvailable", "downloading",
    /// "verifying", "readyToInstall", "installing" or "error".
    Q_PROPERTY(QString kind READ kindName NOTIFY stateChanged)
    /// The version on offer (updateAvailable).
    Q_PROPERTY(QString version READ stateVersion NOTIFY stateChanged)
    /// Its release notes (updateAvailable).
    Q_PROPERTY(QString notes READ stateNotes NOTIFY stateChanged)
    /// Its archive's size, formatted ("12,3 Mo") (updateAvailable).
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY stateChanged)
    /// 0 to 1 (downloading).
    Q_PROPERTY(double progress READ stateProgress NOTIFY stateChanged)
    /// The message shown to the user (error).
    Q_PROPERTY(QString message READ stateMessage NOTIFY stateChanged)
    /// "v" and the running version.
    Q_PROPERTY(QString currentVersionString READ currentVersionString CONSTANT)
    /// Installed by a system package: its package manager updates it, and
    /// the updater fetches nothing.
    Q_PROPERTY(bool packageManaged READ packageManaged CONSTANT)

public:
    explicit UpdateService(UpdateConfig config = UpdateConfig::deployment(),
                           std::unique_ptr<UpdateHost> host = std::make_unique<ProcessUpdateHost>(),
                           QObject *parent = nullptr);
    ~UpdateService() override;

    UpdateState state() const { return m_state.value(); }
    Observable<UpdateState> &statePublisher() { return m_state; }
    std::optional<AppVersionInfo> availableVersion() const { return m_availableVersion; }
    std::optional<QString> downloadedArchivePath() const { return m_downloadedPath; }
    const UpdateConfig &config() const { return m_config; }
    bool packageManaged() const { return m_installKind == InstallKind::PackageManager; }
    /// The update's version when one is on offer, for the tray's notice.
    std::optional<QString> availableUpdateVersion() const;

    /// Fetches the manifest; an unforced check within 24 hours of the last
    /// response does nothing, and so does any check of a package's install.
    Q_INVOKABLE void checkForUpdates(bool force = false);
    /// Downloads the archive of the release found by the last check.
    Q_INVOKABLE void downloadUpdate();
    /// Stops the download, or drops the verified archive.
    Q_INVOKABLE void cancelDownload();
    /// Unpacks the verified archive and hands over to the install helper,
    /// which needs this process to end: on success the application quits.
    Q_INVOKABLE void installUpdate();

    /// The manifest's outcome: `error` is a transport failure's description.
    void handleManifestResponse(const std::optional<QByteArray> &data,
                                const std::optional<QString> &error);

    /// This build's version (the project's version).
    static QString currentVersion();
    /// Whether the installation can be replaced by this user; when it cannot,
    /// the message naming the folder.
    std::optional<QString> installationProblem() const;

    /// File names inside the temporary folder.
    static constexpr char kArchiveName[] = "Vesper-update.tar.gz";
    static constexpr char kStagingName[] = "Vesper-staging";
    static constexpr char kScriptName[] = "vesper-update.sh";

    QString archivePath() const;
    QString stagingPath() const;
    QString scriptPath() const;

Q_SIGNALS:
    /// Emitted on every assignment of the state, repeats included.
    void stateChanged(const vesper::UpdateState &state);

private:
    QString kindName() const { return state().kindName(); }
    QString stateVersion() const { return state().version; }
    QString stateNotes() const { return state().notes; }
    QString sizeText() const;
    double stateProgress() const { return state().progress; }
    QString stateMessage() const { return state().message; }
    static QString currentVersionString();

    void setState(const UpdateState &state);
    void onDownloadFinished(const FileDownload::Outcome &outcome);
    void verify(const QString &path, const QString &computed, quint64 generation);
    void finishInstall(const QString &error, quint64 generation);
    void dropTransfer();
    UpdateState offeredOrIdle() const;

    UpdateConfig m_config;
    std::unique_ptr<UpdateHost> m_host;
    InstallKind m_installKind;
    QNetworkAccessManager m_manifestNetwork;
    FileDownload m_transfer;
    Observable<UpdateState> m_state{UpdateState::idle()};
    std::optional<AppVersionInfo> m_availableVersion;
    std::optional<QString> m_downloadedPath;
    /// Bumped by every download and cancel: late results of older work are dropped.
    quint64 m_generation = 0;
};

} // namespace vesper
