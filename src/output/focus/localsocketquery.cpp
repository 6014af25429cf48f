/*
 * One request and its answer over a local socket per call. askLocalSocket makes a LocalSocketQuery
 * whose parent is the owner, so destroying the owner also destroys any query still under way,
 * along with its callbacks. The query starts its timer, connects, writes the request once
 * connected, and gathers bytes until the completion test yields an answer, the peer hangs up, an
 * error occurs or the timer fires. Every one of these paths ends in finish, which acts only once
 * and hands the result over from the event loop, where the query deletes itself.
 */
#include "output/focus/localsocketquery.h"

#include <QLocalSocket>
#include <QTimer>

#include <memory>

namespace vesper {

namespace {

/// A limit on what a peer may send before it counts as a failure.
constexpr qsizetype kMaxAnswer = 64 * 1024 * 1024;

class LocalSocketQuery : public QObject
{
public:
    LocalSocketQuery(QObject *owner, AnswerComplete complete,
                     std::function<void(std::optional<QByteArray>)> done)
        : QObject(owner)
        , m_complete(std::move(complete))
        , m_done(std::move(done))
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { finish(std::nullopt); });
        connect(&m_socket, &QLocalSocket::readyRead, this, [this] { read(false); });
        connect(&m_socket, &QLocalSocket::disconnected, this, [this] { read(true); });
        connect(&m_socket, &QLocalSocket::errorOccurred, this,
                [this](QLocalSocket::LocalSocketError error) {
                    // A peer that closed is treated as a hang-up, so the bytes already received
                    // are still judged; any other error fails the query.
                    if (error == QLocalSocket::PeerClosedError)
                        read(true);
                    else
                        finish(std::nullopt);
                });
    }

    void start(const QString &path, const QByteArray &request, std::chrono::milliseconds timeout)
    {
        m_timer.start(timeout);
        // The request is written only from the connected signal, which fires after connectToServer
        // below has reached the server.
        connect(&m_socket, &QLocalSocket::connected, this,
                [this, request] { m_socket.write(request); });
        m_socket.connectToServer(path);
    }

private:
    void read(bool closed)
    {
        // Signals that arrive after finish are ignored.
        if (m_finished)
            return;
        m_received += m_socket.readAll();
        // Past 64 MiB the answer counts as a failure, whatever the completion test would say.
        if (m_received.size() > kMaxAnswer)
            return finish(std::nullopt);
        if (std::optional<QByteArray> answer = m_complete(m_received, closed))
            return finish(std::move(answer));
        // A hang-up before the completion test accepts the bytes gives no answer.
        if (closed)
            finish(std::nullopt);
    }

    void finish(std::optional<QByteArray> answer)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_timer.stop();
        m_socket.abort();
        // Told from the event loop, never from inside the socket's own signal.
        QTimer::singleShot(0, this, [this, answer = std::move(answer)]() mutable {
            // done is moved out before deleteLater, so it runs at most once; the object is only
            // deleted later, after this lambda returns.
            auto done = std::move(m_done);
            deleteLater();
            if (done)
                done(std::move(answer));
        });
    }

    QLocalSocket m_socket;
    QTimer m_timer;
    QByteArray m_received;
    AnswerComplete m_complete;
    std::function<void(std::optional<QByteArray>)> m_done;
    bool m_finished = false;
};

} // namespace

void askLocalSocket(QObject *owner, const QString &path, const QByteArray &request,
                    AnswerComplete complete, std::chrono::milliseconds timeout,
                    std::function<void(std::optional<QByteArray>)> done)
{
    auto *query = new LocalSocketQuery(owner, std::move(complete), std::move(done));
    query->start(path, request, timeout);
}

} // namespace vesper
