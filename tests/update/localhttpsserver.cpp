#include "localhttpsserver.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

namespace vesper::test {

TestCertificate TestCertificate::create(const QString &folder)
{
    TestCertificate c;
    c.certificateFile = folder + QStringLiteral("/cert.pem");
    c.keyFile = folder + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                   c.keyFile, QStringLiteral("-out"), c.certificateFile});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return c;
    QFile cert(c.certificateFile);
    QFile key(c.keyFile);
    if (cert.open(QIODevice::ReadOnly))
        c.certificate = QSslCertificate(cert.readAll(), QSsl::Pem);
    if (key.open(QIODevice::ReadOnly))
        c.key = QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem);
    return c;
}

void TestCertificate::trustInThisProcess() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

LocalHttpsServer::LocalHttpsServer(const TestCertificate &certificate, QObject *parent)
    : QObject(parent)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate.certificate);
    configuration.setPrivateKey(certificate.key);
    m_server.setSslConfiguration(configuration);
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this,
            &LocalHttpsServer::onConnection);
}

bool LocalHttpsServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl LocalHttpsServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(path));
}

void LocalHttpsServer::serve(const QString &path, const QByteArray &body, Mode mode, int status)
{
    m_files.insert(path, {body, mode, status});
}

void LocalHttpsServer::release()
{
    for (qsizetype i = 0; i < m_held.size(); ++i) {
        if (QTcpSocket *socket = m_held[i]) {
            socket->write(m_heldRest[i]);
            socket->disconnectFromHost();
        }
    }
    m_held.clear();
    m_heldRest.clear();
}

int LocalHttpsServer::openConnections() const
{
    int open = 0;
    for (const auto &socket : m_held)
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    return open;
}

void LocalHttpsServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LocalHttpsServer::onReadyRead(QTcpSocket *socket)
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
    const QList<QByteArray> line = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QString path = line.size() >= 2 ? QString::fromUtf8(line[1]) : QString();
    m_requests.append(path);

    const auto it = m_files.constFind(path);
    if (it == m_files.constEnd()) {
        const QByteArray page = "<html><body>404 Not Found</body></html>";
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
                      QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
        socket->disconnectFromHost();
        return;
    }
    const Entry entry = it.value();
    socket->write("HTTP/1.1 " + QByteArray::number(entry.status) +
                  " Status\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                  QByteArray::number(entry.body.size()) + "\r\nConnection: close\r\n\r\n");
    if (entry.mode == Mode::Hold) {
        const qsizetype half = entry.body.size() / 2;
        socket->write(entry.body.left(half));
        m_held.append(socket);
        m_heldRest.append(entry.body.mid(half));
        return;
    }
    // A few pieces a little apart, so the client sees progress reports.
    const QByteArray body = entry.body;
    const qsizetype piece = std::max<qsizetype>(1, (body.size() + 3) / 4);
    auto *timer = new QTimer(socket);
    timer->setInterval(2);
    auto offset = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, piece, offset] {
        if (*offset < body.size()) {
            socket->write(body.mid(*offset, piece));
            *offset += piece;
            return;
        }
        timer->stop();
        socket->disconnectFromHost();
    });
    timer->start();
}

} // namespace vesper::test
