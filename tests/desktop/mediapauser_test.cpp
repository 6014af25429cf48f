// Music paused while dictating: MPRIS players on a private session bus (a
// dbus-daemon started here), one playing, one the user paused.
#include "desktop/mediapauser.h"
#include "support/sessionbus.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

namespace vesper {
namespace {

constexpr int kWaitMs = 10000;

/// A media player as MPRIS shows it: its status and the calls it received.
class TestPlayer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)

public:
    explicit TestPlayer(QString status)
        : m_status(std::move(status))
    {
    }
    QString playbackStatus() const { return m_status; }
    QStringList calls;

public Q_SLOTS:
    void Play()
    {
        calls.append(QStringLiteral("Play"));
        m_status = QStringLiteral("Playing");
    }
    void Pause()
    {
        calls.append(QStringLiteral("Pause"));
        m_status = QStringLiteral("Paused");
    }

private:
    QString m_status;
};

class MediaPauserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vesper::test::dbusDaemonAvailable())
            GTEST_SKIP() << "dbus-daemon is not installed";
        m_address = vesper::test::startDBusDaemon(m_bus);
        ASSERT_FALSE(m_address.isEmpty()) << "the private session bus did not start";
        publish(playing, QStringLiteral("music"));
        publish(pausedByUser, QStringLiteral("podcast"));
    }

    void TearDown() override
    {
        for (const QString &name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.kill();
            m_bus.waitForFinished(kWaitMs);
        }
    }

    /// Puts `player` on the bus as org.mpris.MediaPlayer2.<name>, on a connection of its own.
    void publish(TestPlayer &player, const QString &name)
    {
        QDBusConnection c = QDBusConnection::connectToBus(m_address, name);
        m_connections.append(name);
        ASSERT_TRUE(c.isConnected());
        ASSERT_TRUE(c.registerObject(QStringLiteral("/org/mpris/MediaPlayer2"), &player,
                                     QDBusConnection::ExportAllSlots |
                                         QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(c.registerService(QStringLiteral("org.mpris.MediaPlayer2.") + name));
    }

    QDBusConnection vesperBus()
    {
        m_connections.append(QStringLiteral("vesper"));
        return QDBusConnection::connectToBus(m_address, QStringLiteral("vesper"));
    }

    TestPlayer playing{QStringLiteral("Playing")};
    TestPlayer pausedByUser{QStringLiteral("Paused")};

private:
    QProcess m_bus;
    QString m_address;
    QStringList m_connections;
};

TEST_F(MediaPauserTest, PausesWhatPlaysAndResumesOnlyThat)
{
    MediaPauser pauser(vesperBus());
    pauser.pause();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !playing.calls.isEmpty(); }, kWaitMs));
    EXPECT_EQ(playing.calls, QStringList{QStringLiteral("Pause")});
    EXPECT_EQ(pauser.pausedPlayers(), QStringList{QStringLiteral("org.mpris.MediaPlayer2.music")});

    pauser.resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return playing.calls.size() == 2; }, kWaitMs));
    EXPECT_EQ(playing.calls, (QStringList{QStringLiteral("Pause"), QStringLiteral("Play")}));
    EXPECT_EQ(playing.playbackStatus(), QStringLiteral("Playing"));
    EXPECT_TRUE(pauser.pausedPlayers().isEmpty());

    // A second dictation pauses it again; the player the user paused was
    // never touched. (The calls reach each player in order: a player's last
    // call seen means every earlier one to it was.)
    pauser.pause();
    ASSERT_TRUE(QTest::qWaitFor([&] { return playing.calls.size() == 3; }, kWaitMs));
    pauser.resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return playing.calls.size() == 4; }, kWaitMs));
    EXPECT_TRUE(pausedByUser.calls.isEmpty()) << pausedByUser.calls.join(' ').toStdString();
    EXPECT_EQ(pausedByUser.playbackStatus(), QStringLiteral("Paused"));
}

// A dictation over before the players answered: nothing is paused after it.
TEST_F(MediaPauserTest, AnswersAfterTheDictationPauseNothing)
{
    MediaPauser pauser(vesperBus());
    pauser.pause();
    pauser.resume();
    // Another round on the same connection, answered in order after the first.
    MediaPauser probe(vesperBus());
    probe.pause();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !playing.calls.isEmpty(); }, kWaitMs));
    EXPECT_EQ(playing.calls, QStringList{QStringLiteral("Pause")}); // the probe's only
    EXPECT_TRUE(pauser.pausedPlayers().isEmpty());
    probe.resume();
    // Nothing left on its way when the bus goes: a call still being delivered
    // to a player while its connection closed crashed the test now and then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return playing.calls.size() == 2; }, kWaitMs));
    EXPECT_EQ(playing.calls, (QStringList{QStringLiteral("Pause"), QStringLiteral("Play")}));
}

} // namespace
} // namespace vesper

#include "mediapauser_test.moc"
#include "support/sessionbus.h"
