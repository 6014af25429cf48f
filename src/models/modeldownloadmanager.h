#pragma once

#include "core/observable.h"
#include "models/filedownload.h"
#include "models/whispermodelinfo.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace vesper {

/// A transfer that receives no data for this long ends with an error.
inline constexpr std::chrono::milliseconds kDownloadStallTimeout{60000};

/// Fetches the files of the downloadable Whisper models into the models
/// directory, one download at a time (a FileDownload), and deletes them on
/// request. A failed, cut short or cancelled transfer, or a reply that is not
/// a success, leaves nothing at the model's name. Lives on the main thread;
/// every event is delivered there.
class ModelDownloadManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(QString currentModelFilename READ currentModelFilenameText NOTIFY
                   currentModelFilenameChanged)

public:
    /// Receives the stored file's path on success, none on failure.
    using Completion = std::function<void(const std::optional<QString> &path)>;

    explicit ModelDownloadManager(QObject *parent = nullptr);
    ~ModelDownloadManager() override;

    /// `<XDG data dir>/Vesper/Models`, computed and created (with its parents)
    /// once per process; a failure to create it is ignored.
    static QString modelsDirectory();

    /// Files are fetched from `<base>/<filename>`; the model host by default.
    void setBaseUrl(const QUrl &base) { m_baseUrl = base; }
    QUrl baseUrl() const { return m_baseUrl; }
    /// How long a transfer may go without receiving data (default 60 s).
    void setStallTimeout(std::chrono::milliseconds timeout) { m_stallTimeout = timeout; }

    double downloadProgress() const { return m_downloadProgress.value(); }
    bool isDownloading() const { return m_isDownloading.value(); }
    std::optional<QString> error() const { return m_error.value(); }
    std::optional<QString> currentModelFilename() const { return m_currentModelFilename; }

    Observable<double> &downloadProgressPublisher() { return m_downloadProgress; }
    Observable<bool> &isDownloadingPublisher() { return m_isDownloading; }
    Observable<std::optional<QString>> &errorPublisher() { return m_error; }

    /// True at once for the embedded model; otherwise whether anything exists
    /// at localPath(model) (neither size nor content is checked).
    bool isModelDownloaded(const WhisperModelInfo &model) const;
    /// modelsDirectory() + "/" + filename, for every model; never checked.
    QString localPath(const WhisperModelInfo &model) const;

    /// Starts fetching `model`. Refused (completion never called) while a
    /// download runs; completes at once with the path when the file is in
    /// the models folder. The embedded model can be fetched too, for an
    /// installation that lacks its file.
    void download(const WhisperModelInfo &model, Completion completion);
    /// Stops the running download, if any; its completion is not called.
    void cancelDownload();
    /// Removes a downloaded model's file; does nothing for the embedded model.
    void deleteModel(const WhisperModelInfo &model);

Q_SIGNALS:
    // Emitted on every assignment, repeats included.
    void downloadProgressChanged(double progress);
    void isDownloadingChanged(bool downloading);
    void errorChanged(const QString &error);
    void currentModelFilenameChanged(const QString &filename);

private:
    QString errorText() const { return m_error.value().value_or(QString()); }
    QString currentModelFilenameText() const { return m_currentModelFilename.value_or(QString()); }

    void setDownloadProgress(double value);
    void setIsDownloading(bool value);
    void setError(std::optional<QString> value);
    void setCurrentModelFilename(std::optional<QString> value);

    void onFinished(const FileDownload::Outcome &outcome);
    void fail(const QString &logDescription, const QString &errorText);

    FileDownload m_transfer;
    QUrl m_baseUrl;
    std::chrono::milliseconds m_stallTimeout = kDownloadStallTimeout;

    Observable<double> m_downloadProgress{0.0};
    Observable<bool> m_isDownloading{false};
    Observable<std::optional<QString>> m_error{std::nullopt};
    Completion m_completion;
    std::optional<QString> m_currentModelFilename;
};

} // namespace vesper
