#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace vesper::test {

/// A small HTTP/1.1 server on 127.0.0.1 (free port) for download tests. The
/// first path segment picks the behaviour, the rest names the file:
///   /ok/<file>        200, Content-Length, body sent in several pieces
///   /nolength/<file>  200, no Content-Length, the end of the body closes the connection
///   /404/<file>, /500/<file>   that status with a small HTML page
///   /drop/<file>      200, Content-Length, half the body, then the connection closes
///   /stall/<file>     200, Content-Length, a quarter of the body, then silence
///   /almost/<file>    200, Content-Length, all but the last byte, then silence
/// The body of every file is body(file).
class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request {
        QString path;
        QByteArray headers;
    };

    explicit LocalHttpServer(QObject *parent = nullptr);

    bool listen();
    /// http://127.0.0.1:<port>/<mode>
    QUrl baseUrl(const QString &mode) const;
    quint16 port() const { return m_server.serverPort(); }

    /// Deterministic content of `file`, bodySize() bytes long.
    QByteArray body(const QString &file) const;
    qint64 bodySize() const { return m_bodySize; }
    void setBodySize(qint64 size) { m_bodySize = size; }

    QList<Request> requests() const { return m_requests; }
    /// Connections the client has closed or that the server ended.
    int closedConnections() const { return m_closed; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const QString &path);
    void sendPieces(QTcpSocket *socket, QByteArray data, int pieces, bool closeAtEnd);

    QTcpServer m_server;
    qint64 m_bodySize = 256 * 1024;
    QList<Request> m_requests;
    int m_closed = 0;
};

} // namespace vesper::test
