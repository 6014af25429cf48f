#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QString>
#include <QUrl>

class QSslSocket;

namespace vesper::test {

/// A self-signed certificate for 127.0.0.1, made with the openssl command in
/// `folder`: its PEM files and the loaded certificate and key.
struct TestCertificate {
    QString certificateFile;
    QString keyFile;
    QSslCertificate certificate;
    QSslKey key;

    static TestCertificate create(const QString &folder);
    bool isValid() const { return !certificate.isNull() && !key.isNull(); }
    /// Makes this process trust the certificate (default TLS configuration).
    void trustInThisProcess() const;
};

/// A small HTTPS server on 127.0.0.1, free port, serving the
/// files it is given. Paths not given get a 404 page.
class LocalHttpsServer : public QObject
{
    Q_OBJECT

public:
    enum class Mode {
        Whole, ///< 200, Content-Length, the body in a few pieces
        Hold,  ///< 200, Content-Length, half the body, then nothing until release()
    };

    explicit LocalHttpsServer(const TestCertificate &certificate, QObject *parent = nullptr);

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    /// https://127.0.0.1:<port><path>
    QUrl url(const QString &path) const;

    void serve(const QString &path, const QByteArray &body, Mode mode = Mode::Whole,
               int status = 200);
    /// Sends the rest of every held body.
    void release();

    /// Requests received, by path.
    QStringList requests() const { return m_requests; }
    /// Whether a held body's connection is still open.
    int openConnections() const;

private:
    struct Entry {
        QByteArray body;
        Mode mode = Mode::Whole;
        int status = 200;
    };
    void onConnection();
    void onReadyRead(QTcpSocket *socket);

    QSslServer m_server;
    QMap<QString, Entry> m_files;
    QStringList m_requests;
    QList<QPointer<QTcpSocket>> m_held;
    QList<QByteArray> m_heldRest;
};

} // namespace vesper::test
