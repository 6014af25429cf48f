// `vesper doctor` on a desktop whose paste needs the user's consent (the
// RemoteDesktop portal): it cannot know the answer itself, so it asks the
// running instance and says what that one saw — or that it does not know.
// A private session bus carries a portal object that offers RemoteDesktop;
// this process plays the running instance on the user's socket.
#include "app/singleinstance.h"
#include "support/sessionbus.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>
#include <sys/prctl.h>

namespace vesper {
namespace {

constexpr int kWaitMs = 30000;
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");

/// The portal object, as far as the session's description asks it: the
/// interfaces' versions. RemoteDesktop only.
class VersionsPortal : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != QLatin1String("Get"))
            return false;
        const bool remoteDesktop = message.arguments().value(0).toString() ==
                                   QLatin1String("org.freedesktop.portal.RemoteDesktop");
        connection.send(remoteDesktop
                            ? message.createReply(QVariant::fromValue(QDBusVariant(1u)))
                            : message.createErrorReply(QDBusError::UnknownProperty,
                                                       QStringLiteral("no such interface")));
        return true;
    }
};

class DoctorAccess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vesper::test::dbusDaemonAvailable())
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(QFileInfo::exists(program())) << program().toStdString();
        m_address = vesper::test::startDBusDaemon(m_bus);
        ASSERT_FALSE(m_address.isEmpty()) << "the private session bus did not start";
        QDBusConnection portal =
            QDBusConnection::connectToBus(m_address, QStringLiteral("vesper-test-portal"));
        ASSERT_TRUE(portal.isConnected());
        ASSERT_TRUE(portal.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                 &m_portal));
        ASSERT_TRUE(portal.registerService(kPortalService));
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("vesper-test-portal"));
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.kill();
            m_bus.waitForFinished(3000);
        }
    }

    static QString program() { return QStringLiteral(VESPER_BINARY_DIR "/bin/vesper"); }

    /// Runs `vesper doctor` in a Wayland session without a compositor of
    /// its own, so that the paste goes through the portal.
    QString doctor()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("vesper-test-none"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":9987")); // nothing there
        env.insert(QStringLiteral("PULSE_SERVER"),
                   QStringLiteral("unix:/nonexistent/vesper-test/native"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program(), {QStringLiteral("doctor")});
        // The instance answers from this process's event loop.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kWaitMs));
        return QString::fromUtf8(process.readAllStandardOutput());
    }

private:
    QProcess m_bus;
    QString m_address;
    VersionsPortal m_portal;
};

TEST_F(DoctorAccess, SaysWhatTheRunningInstanceSawOfTheConsent)
{
    const QString refused = QStringLiteral("Collage refusé : accepter la demande de contrôle à "
                                           "distance du bureau au prochain collage");
    const QString notAsked =
        QStringLiteral("Collage à demander : Au premier collage, le bureau demande l'accès au "
                       "clavier");
    const struct {
        const char *name;
        bool running;
        std::optional<QString> answer; // the instance's: nothing when it may type
        const char *says;
        bool listed; // the answer is among the things to do
    } cases[] = {
        {"refused", true, refused, "accès clavier non", true},
        {"granted", true, std::nullopt, "accès clavier oui", false},
        {"asked at the first paste", true, notAsked,
         "accès clavier à demander (au premier collage)", false},
        {"no instance", false, std::nullopt,
         "accès clavier inconnu (demandé par le bureau au premier collage)", false},
    };
    for (const auto &c : cases) {
        SingleInstance instance;
        if (c.running) {
            ASSERT_TRUE(instance.acquire()) << c.name;
            instance.registerCommand(QStringLiteral("access"),
                                     [&c](const QStringList &) { return c.answer; });
        }
        const QString report = doctor();
        EXPECT_TRUE(report.contains(QStringLiteral("collage : remote-desktop-portal")))
            << c.name << "\n"
            << report.toStdString();
        EXPECT_TRUE(report.contains(QString::fromUtf8(c.says))) << c.name << "\n"
                                                                << report.toStdString();
        if (c.answer) {
            EXPECT_EQ(report.contains(QStringLiteral("  - ") + *c.answer), c.listed)
                << c.name << "\n"
                << report.toStdString();
        }
        // What the desktop will ask, said before it asks.
        EXPECT_TRUE(report.contains(QStringLiteral("  - Collage : Au premier collage, le bureau "
                                                   "demande l'accès au clavier")))
            << c.name << "\n"
            << report.toStdString();
    }
}

} // namespace
} // namespace vesper
