#pragma once

#include <QCryptographicHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkReply;
class QSaveFile;

namespace vesper {

/// One file fetched over HTTP(S) to a path on disk, for the model downloads
/// and the self-updater alike.
///
/// The body is streamed into a temporary file beside the destination and
/// renamed into place only once it is complete: a failed, cut short, stalled
/// or cancelled transfer, or a reply that is not a success, leaves nothing at
/// the destination (a directory there is replaced). Redirects are followed,
/// never from https down to http; the bytes are asked for as stored, so the
/// reply's length counts what is written. Lives on the main thread; every
/// signal comes from its event loop.
class FileDownload : public QObject
{
    Q_OBJECT

public:
    struct Request {
        QUrl url;
        QString destination;
        /// A transfer that receives no data for this long fails.
        std::chrono::milliseconds stallTimeout{60000};
        /// Authorities trusted besides the system's.
        QList<QSslCertificate> extraCaCertificates;
        /// Compute the SHA-256 of the body while it arrives (Outcome::sha256).
        bool computeSha256 = false;
    };

    enum class Failure {
        None,
        /// The temporary file could not be made, written or renamed into place.
        File,
        /// The server answered with a status that is not a success.
        HttpStatus,
        /// The transfer failed (connection, TLS, cut short by the peer).
        Transport,
        /// The reply is not an HTTP one.
        NotHttp,
        /// Fewer bytes than the reply announced.
        Incomplete,
        /// No data for the stall time-out.
        Stalled,
    };

    struct Outcome {
        Failure failure = Failure::None;
        /// What went wrong, in words for the user (French); empty on success.
        QString reason;
        /// The same with what the log needs (file, address, error code).
        QString detail;
        /// The transfer's own error text when it reported one (even for a
        /// status that is not a success).
        QString transportError;
        /// Bytes stored.
        qint64 bytes = 0;
        /// Lower-case hex SHA-256 of the body, when asked for.
        QString sha256;

        bool ok() const { return failure == Failure::None; }
    };

    explicit FileDownload(QObject *parent = nullptr);
    ~FileDownload() override;

    /// Starts the transfer; refused (false) while one runs. A file that
    /// cannot be opened ends it at once: finished() is emitted before this returns.
    bool start(const Request &request);
    /// Stops the transfer under way, if any; nothing more is emitted for it
    /// and nothing is left at the destination.
    void cancel();
    bool isRunning() const { return m_running; }
    /// The address of the transfer under way (after the request, not redirects).
    QUrl url() const { return m_request.url; }

Q_SIGNALS:
    /// The fraction received, once per delivery of data, when the reply
    /// announced its length.
    void progress(double fraction);
    /// The end of the transfer: the file is in place when `outcome.ok()`.
    void finished(const vesper::FileDownload::Outcome &outcome);

private:
    void onReadyRead();
    bool writeAvailable(QNetworkReply *reply);
    void onFinished();
    void onStalled();
    void commit();
    void fail(Failure failure, const QString &reason, const QString &detail,
              const QString &transportError = {});
    QString fileProblem(const QString &path) const;
    void drop();

    QNetworkAccessManager m_network;
    Request m_request;
    bool m_running = false;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    std::optional<QCryptographicHash> m_hash;
    QTimer m_stallTimer;
    qint64 m_bytesWritten = 0;
};

} // namespace vesper
