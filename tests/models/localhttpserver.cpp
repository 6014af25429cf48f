#include "localhttpserver.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace vesper::test {

LocalHttpServer::LocalHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onNewConnection);
}

bool LocalHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl LocalHttpServer::baseUrl(const QString &mode) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(port()).arg(mode));
}

QByteArray LocalHttpServer::body(const QString &file) const
{
    QByteArray data(m_bodySize, Qt::Uninitialized);
    const uint seed = qHash(file);
    for (qint64 i = 0; i < m_bodySize; ++i)
        data[i] = static_cast<char>((i * 31 + seed + i / 997) & 0xff);
    return data;
}

void LocalHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            ++m_closed;
            socket->deleteLater();
        });
    }
}

void LocalHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    if (socket->property("answered").toBool())
        return;
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("answered", true);
    const QByteArray head = buffer.left(end);
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() >= 2 ? QString::fromUtf8(requestLine[1]) : QString();
    m_requests.append({path, head});
    respond(socket, path);
}

void LocalHttpServer::respond(QTcpSocket *socket, const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString mode = parts.value(0);
    const QString file = parts.value(1);
    const QByteArray data = body(file);
    const QByteArray length = QByteArray::number(data.size());

    const auto status = [socket](const QByteArray &code) {
        const QByteArray page = "<html><body>" + code + "</body></html>";
        socket->write("HTTP/1.1 " + code + "\r\nContent-Type: text/html\r\nContent-Length: " +
                      QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
        socket->disconnectFromHost();
    };

    if (mode == QLatin1String("ok")) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Length: " +
                      length + "\r\nConnection: close\r\n\r\n");
        sendPieces(socket, data, 8, true);
    } else if (mode == QLatin1String("nolength")) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Connection: close\r\n\r\n");
        sendPieces(socket, data, 8, true);
    } else if (mode == QLatin1String("drop")) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Length: " +
                      length + "\r\nConnection: close\r\n\r\n");
        sendPieces(socket, data.left(data.size() / 2), 2, true);
    } else if (mode == QLatin1String("stall")) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Length: " +
                      length + "\r\nConnection: close\r\n\r\n");
        sendPieces(socket, data.left(data.size() / 4), 2, false);
    } else if (mode == QLatin1String("almost")) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Length: " +
                      length + "\r\nConnection: close\r\n\r\n");
        sendPieces(socket, data.left(data.size() - 1), 1, false);
    } else if (mode == QLatin1String("500")) {
        status("500 Internal Server Error");
    } else {
        status("404 Not Found");
    }
}

void LocalHttpServer::sendPieces(QTcpSocket *socket, QByteArray data, int pieces, bool closeAtEnd)
{
    // One piece every few milliseconds, so the client sees several progress reports.
    auto *timer = new QTimer(socket);
    timer->setInterval(5);
    const qsizetype pieceSize = (data.size() + pieces - 1) / pieces;
    auto offset = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [=] {
        if (*offset < data.size()) {
            socket->write(data.mid(*offset, pieceSize));
            *offset += pieceSize;
            return;
        }
        timer->stop();
        if (closeAtEnd)
            socket->disconnectFromHost();
    });
    timer->start();
}

} // namespace vesper::test
