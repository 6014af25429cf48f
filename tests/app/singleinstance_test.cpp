// The instance lock and its command socket, in one process: the first object
// takes the lock, a second one cannot and reaches the first's handlers.
#include "app/singleinstance.h"
#include "support/testenv.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <functional>

using namespace vesper;
using namespace vesper::test;

namespace {

class SingleInstanceTest : public ::testing::Test
{
protected:
    /// Sends from a worker thread (the client blocks) while this thread serves.
    std::optional<QString> sendFromAnotherThread(const QString &line)
    {
        SingleInstance client(dir.path());
        auto future = QtConcurrent::run([&client, line] { return client.send(line); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 20000));
        return future.result();
    }

    QTemporaryDir dir{testHome() + QStringLiteral("/run-XXXXXX")};
};

TEST_F(SingleInstanceTest, OneInstanceAtATimeAndCommandsReachTheFirst)
{
    SingleInstance first(dir.path());
    ASSERT_TRUE(first.acquire());
    EXPECT_TRUE(first.isPrimary());
    QStringList received;
    first.registerCommand(QStringLiteral("show"), [&](const QStringList &args) {
        received.append(QStringLiteral("show:") + args.join(u','));
        return std::optional<QString>();
    });
    first.registerCommand(QStringLiteral("press"), [](const QStringList &) {
        return std::optional<QString>(QStringLiteral("not now"));
    });

    SingleInstance second(dir.path());
    EXPECT_FALSE(second.acquire());

    EXPECT_EQ(sendFromAnotherThread(QStringLiteral("show")), std::nullopt);
    EXPECT_EQ(sendFromAnotherThread(QStringLiteral("show update now")), std::nullopt);
    EXPECT_EQ(received, (QStringList{QStringLiteral("show:"), QStringLiteral("show:update,now")}));
    EXPECT_EQ(sendFromAnotherThread(QStringLiteral("press")), QStringLiteral("not now"));
    EXPECT_EQ(sendFromAnotherThread(QStringLiteral("dance")), QStringLiteral("unknown command"));

    // Owner-only socket.
    const QFileInfo socket(first.socketPath());
    EXPECT_EQ(socket.permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
}

TEST_F(SingleInstanceTest, TheLockIsFreeAgainOnceTheFirstHasGone)
{
    {
        SingleInstance first(dir.path());
        ASSERT_TRUE(first.acquire());
    }
    SingleInstance next(dir.path());
    EXPECT_TRUE(next.acquire());
}

// Nobody alive holds the lock: the client says so at once rather than wait
// its whole time-out for an instance that is not there.
TEST_F(SingleInstanceTest, NoRunningInstanceIsToldAtOnce)
{
    const QString lockPath = SingleInstance(dir.path()).lockPath();
    const std::function<void()> setups[] = {
        [] {}, // no lock file
        [&] {  // a lock left by a process that has gone
            QFile file(lockPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("2147483000\nvesper\nsomehost\n");
        },
    };
    for (const auto &setup : setups) {
        QFile::remove(lockPath);
        setup();
        SingleInstance client(dir.path());
        QElapsedTimer timer;
        timer.start();
        const auto error = client.send(QStringLiteral("toggle"), std::chrono::minutes(5));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, QStringLiteral("no instance holds the lock"));
        EXPECT_LT(timer.elapsed(), 60000) << "it waited for its time-out";
    }
}

// The lock is held but nothing listens yet: an instance is starting, and the
// client waits for its socket.
TEST_F(SingleInstanceTest, AnInstanceThatIsStartingIsWaitedFor)
{
    SingleInstance client(dir.path());
    QLockFile lock(client.lockPath());
    ASSERT_TRUE(lock.tryLock(0));
    ASSERT_TRUE(client.lockHeld());
    auto future = QtConcurrent::run([&client] { return client.send(QStringLiteral("toggle")); });

    QLocalServer server;
    ASSERT_TRUE(server.listen(client.socketPath()));
    QObject::connect(&server, &QLocalServer::newConnection, [&server] {
        QLocalSocket *socket = server.nextPendingConnection();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
            if (socket->canReadLine()) {
                socket->write("ok\n");
                socket->flush();
            }
        });
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 20000));
    EXPECT_EQ(future.result(), std::nullopt);
}

TEST_F(SingleInstanceTest, OverlongLinesAreDropped)
{
    SingleInstance first(dir.path());
    ASSERT_TRUE(first.acquire());
    int calls = 0;
    first.registerCommand(QStringLiteral("show"), [&](const QStringList &) {
        ++calls;
        return std::optional<QString>();
    });
    auto future = QtConcurrent::run([path = first.socketPath()] {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(5000))
            return false;
        socket.write("show " + QByteArray(2 * SingleInstance::kMaxLineLength, 'x'));
        socket.flush();
        // The server hangs up without answering.
        return socket.waitForDisconnected(10000) && socket.readAll().isEmpty();
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 20000));
    EXPECT_TRUE(future.result());
    EXPECT_EQ(calls, 0);
}

} // namespace
