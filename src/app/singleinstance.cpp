#include "app/singleinstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace vesper {

namespace {

// The uid of the process at the other end of a local socket, or -1.
long peerUid(qintptr descriptor)
{
    struct ucred credentials {
    };
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &length) != 0)
        return -1;
    return static_cast<long>(credentials.uid);
}

} // namespace

SingleInstance::SingleInstance(const QString &runtimeDir, QObject *parent)
    : QObject(parent)
    , m_dir(runtimeDir)
{
    if (m_dir.isEmpty()) // Qt makes it owner-only when it has to create it
        m_dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire()
{
    QDir().mkpath(m_dir);
    m_lock = std::make_unique<QLockFile>(lockPath());
    // tryLock() removes a lock whose process no longer runs.
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        return false;
    }
    // The lock is ours: a socket left there belongs to a dead instance.
    QLocalServer::removeServer(socketPath());
    if (!m_server.listen(socketPath())) {
        qWarning("SingleInstance: cannot listen on %s: %s", qPrintable(socketPath()),
                 qPrintable(m_server.errorString()));
        // Still the only instance; it just cannot be reached.
    }
    return true;
}

bool SingleInstance::lockHeld() const
{
    qint64 pid = 0;
    QString host;
    QString application;
    if (!QLockFile(lockPath()).getLockInfo(&pid, &host, &application) || pid <= 0)
        return false; // no lock file, or one nobody could have written
    // A lock left by a process that has gone holds nothing (the next start takes it over).
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void SingleInstance::registerCommand(const QString &command, Handler handler)
{
    m_handlers[command] = std::move(handler);
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (peerUid(socket->socketDescriptor()) != static_cast<long>(::getuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->property("answered").toBool())
                return;
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxLineLength)
                    socket->abort();
                return;
            }
            socket->setProperty("answered", true);
            const QByteArray line = socket->readLine(kMaxLineLength + 1);
            socket->write(answer(line.trimmed()) + '\n');
            socket->disconnectFromServer();
        });
    }
}

QByteArray SingleInstance::answer(const QByteArray &line)
{
    const QStringList words = QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return "error empty command";
    const auto it = m_handlers.find(words.first());
    if (it == m_handlers.end())
        return "error unknown command";
    if (const auto error = it->second(words.mid(1)))
        return "error " + error->toUtf8();
    return "ok";
}

std::optional<QString> SingleInstance::send(const QString &commandLine,
                                            std::chrono::milliseconds timeout) const
{
    const QDeadlineTimer deadline(timeout);
    // The running instance may still be starting up: try until the deadline.
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(
                static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) {
            socket.write(commandLine.toUtf8() + '\n');
            socket.flush();
            QByteArray reply;
            while (!reply.contains('\n') && !deadline.hasExpired()) {
                if (!socket.waitForReadyRead(
                        static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1))))
                    break;
                reply += socket.readAll();
            }
            reply = reply.trimmed();
            if (reply == "ok")
                return std::nullopt;
            if (reply.startsWith("error "))
                return QString::fromUtf8(reply.mid(6));
            return QStringLiteral("no answer from the running instance");
        }
        if (!lockHeld())
            return QStringLiteral("no instance holds the lock");
        if (deadline.hasExpired())
            return socket.errorString();
        QThread::msleep(50);
    }
}

} // namespace vesper
