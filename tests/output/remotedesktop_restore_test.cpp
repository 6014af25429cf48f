// Keeping the desktop's consent across launches, by the RemoteDesktop
// portal's version. Debian 12's frontend (1.16) offers version 1, which has
// no restore token; the path for version 2 and later is driven here against
// a stand-in for the portal frontend on a private session bus, which answers
// each request as the portal documentation says and records what it was
// asked.
#include "output/portal/remotedesktopkeysynthesizer.h"
#include "support/sessionbus.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

namespace vesper {
namespace {

using namespace std::chrono_literals;

constexpr int kWaitMs = 15000;
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

/// The portal frontend as a client sees it: requests answered on their
/// request objects, a session per CreateSession, the interface's version.
class StandInPortal : public QDBusVirtualObject
{
public:
    std::uint32_t version = 1;
    /// What Start gives back as restore token (portals of version 2).
    QString restoreToken;
    QList<QVariantMap> selectOptions; ///< SelectDevices' options, in order
    int starts = 0;

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        const QVariantList args = message.arguments();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            if (args.value(0).toString() != kRemoteDesktop)
                connection.send(message.createErrorReply(QDBusError::UnknownInterface, {}));
            else
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(version))));
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.portal.Session")) {
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() != kRemoteDesktop)
            return false;
        const QVariantMap options = qdbus_cast<QVariantMap>(args.last());
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        QVariantMap results;
        if (member == QLatin1String("CreateSession")) {
            results.insert(
                QStringLiteral("session_handle"),
                QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                    .arg(sender, options.value(QStringLiteral("session_handle_token")).toString()));
        } else if (member == QLatin1String("SelectDevices")) {
            selectOptions << options;
        } else if (member == QLatin1String("Start")) {
            ++starts;
            results.insert(QStringLiteral("devices"), QVariant::fromValue(1u));
            if (!restoreToken.isEmpty())
                results.insert(QStringLiteral("restore_token"), restoreToken);
        } else {
            connection.send(message.createErrorReply(QDBusError::NotSupported, member));
            return true;
        }
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << QVariant::fromValue(0u) << results;
        connection.send(response);
        return true;
    }
};

class RemoteDesktopRestore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vesper::test::dbusDaemonAvailable())
            GTEST_SKIP() << "dbus-daemon is not installed";
        const QString address = vesper::test::startDBusDaemon(m_bus);
        ASSERT_FALSE(address.isEmpty()) << "the private session bus did not start";
        QDBusConnection portal =
            QDBusConnection::connectToBus(address, QStringLiteral("vesper-test-portal"));
        ASSERT_TRUE(portal.isConnected());
        ASSERT_TRUE(portal.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                 &stand, QDBusConnection::SubPath));
        ASSERT_TRUE(portal.registerService(kPortalService));
        m_client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("vesper-test-client")));
        ASSERT_TRUE(m_client->isConnected());
        QSettings().remove(QStringLiteral("remoteDesktopRestoreToken"));
    }

    void TearDown() override
    {
        if (m_client)
            QDBusConnection::disconnectFromBus(QStringLiteral("vesper-test-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("vesper-test-portal"));
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.kill();
            m_bus.waitForFinished(3000);
        }
    }

    /// One launch: a paste, which opens the session, and its answer.
    KeysResult launchAndPaste()
    {
        auto keys = makeRemoteDesktopKeySynthesizer(*m_client, {}, nullptr);
        std::optional<KeysResult> result;
        keys->sendPasteChord(PasteChord::ControlV, [&](KeysResult r) { result = r; });
        if (!QTest::qWaitFor([&] { return result.has_value(); }, kWaitMs))
            return KeysResult::Unavailable;
        return *result;
    }

    StandInPortal stand;

private:
    QProcess m_bus;
    std::unique_ptr<QDBusConnection> m_client;
};

} // namespace

TEST_F(RemoteDesktopRestore, Version2KeepsTheGrantAndRestoresItAtTheNextLaunch)
{
    stand.version = 2;
    stand.restoreToken = QStringLiteral("jeton-1");
    // The paste fails (no keymap, no key for Ctrl+V here): the session, not the keys, is tested.
    launchAndPaste();
    ASSERT_EQ(stand.starts, 1);
    ASSERT_EQ(stand.selectOptions.size(), 1);
    EXPECT_EQ(stand.selectOptions[0].value(QStringLiteral("persist_mode")).toUInt(), 2u)
        << "kept until the user revokes it";
    EXPECT_FALSE(stand.selectOptions[0].contains(QStringLiteral("restore_token")));
    EXPECT_EQ(QSettings().value(QStringLiteral("remoteDesktopRestoreToken")).toString(),
              QStringLiteral("jeton-1"));

    // The next launch hands the token back; the desktop's new one replaces it.
    stand.restoreToken = QStringLiteral("jeton-2");
    launchAndPaste();
    ASSERT_EQ(stand.selectOptions.size(), 2);
    EXPECT_EQ(stand.selectOptions[1].value(QStringLiteral("restore_token")).toString(),
              QStringLiteral("jeton-1"));
    EXPECT_EQ(QSettings().value(QStringLiteral("remoteDesktopRestoreToken")).toString(),
              QStringLiteral("jeton-2"));
}

TEST_F(RemoteDesktopRestore, Version1AsksAtEachLaunchAndKeepsNoToken)
{
    stand.version = 1;
    stand.restoreToken = QStringLiteral("jeton-ignoré"); // what an odd portal might send
    launchAndPaste();
    launchAndPaste();
    ASSERT_EQ(stand.selectOptions.size(), 2);
    for (const QVariantMap &options : stand.selectOptions) {
        EXPECT_FALSE(options.contains(QStringLiteral("persist_mode")));
        EXPECT_FALSE(options.contains(QStringLiteral("restore_token")));
    }
    EXPECT_FALSE(QSettings().contains(QStringLiteral("remoteDesktopRestoreToken")));
}

} // namespace vesper
