#include "desktop/desktoppermissionprobe.h"
#include "support/pulseserver.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vesper;

// The test main starts a private Xvfb, which offers XInput2 2.2+ and XTEST.
TEST(DesktopPermissionProbe, InputControlFollowsTheXDisplay)
{
    auto probe = makeDesktopPermissionProbe();
    EXPECT_TRUE(probe->inputControlAvailable());

    const QByteArray display = qgetenv("DISPLAY");
    ::setenv("DISPLAY", ":9987", 1); // nothing listens there
    EXPECT_FALSE(probe->inputControlAvailable());
    ::setenv("DISPLAY", display.constData(), 1);
}

TEST(DesktopPermissionProbe, NoSoundServerMeansNoMicrophone)
{
    ::setenv("PULSE_SERVER", "unix:/nonexistent/vesper-test/native", 1);
    auto probe = makeDesktopPermissionProbe();
    EXPECT_FALSE(probe->microphoneAvailable());
    EXPECT_FALSE(probe->microphoneProblem().isEmpty());
    ::unsetenv("PULSE_SERVER");
}

// The microphone flag follows a real sound server: up with a default input
// source, the source removed, the server stopped.
TEST(DesktopPermissionProbe, MicrophoneFollowsTheSoundServer)
{
    if (!vesper::test::PulseServer::isAvailable())
        GTEST_SKIP() << "PulseAudio tools not installed";
    vesper::test::PulseServer pulse;
    ASSERT_TRUE(pulse.start()) << qPrintable(pulse.errorString());
    pulse.useInThisProcess();
    auto probe = makeDesktopPermissionProbe();

    EXPECT_TRUE(probe->microphoneAvailable());
    EXPECT_TRUE(probe->microphoneProblem().isEmpty());

    // Without the virtual microphone the server falls back to a monitor
    // source: something that only records what is played, not a microphone.
    ASSERT_TRUE(pulse.removeSource());
    EXPECT_FALSE(probe->microphoneAvailable());
    EXPECT_FALSE(probe->microphoneProblem().isEmpty());

    ASSERT_TRUE(pulse.addSource());
    EXPECT_TRUE(probe->microphoneAvailable());

    pulse.stop();
    ::setenv("PULSE_SERVER", qPrintable(pulse.serverAddress()), 1); // the socket is gone now
    EXPECT_FALSE(probe->microphoneAvailable());
    EXPECT_FALSE(probe->microphoneProblem().isEmpty());
    ::unsetenv("PULSE_SERVER");
}

// The three flags of the running monitor with the desktop's own probe: a
// sound server with a microphone and an X display with XInput2 and XTEST.
TEST(DesktopPermissionProbe, ManagerGrantsEverythingOnAFullDesktop)
{
    if (!vesper::test::PulseServer::isAvailable())
        GTEST_SKIP() << "PulseAudio tools not installed";
    vesper::test::PulseServer pulse;
    ASSERT_TRUE(pulse.start()) << qPrintable(pulse.errorString());
    pulse.useInThisProcess();
    PermissionsManager permissions(makeDesktopPermissionProbe());
    EXPECT_FALSE(permissions.allGranted());
    permissions.checkAll();
    EXPECT_TRUE(permissions.hasMic.value());
    EXPECT_TRUE(permissions.hasAccess.value());
    EXPECT_TRUE(permissions.allGranted());
    // What exists on X11: the sound server's microphone, XTest, XInput2.
    EXPECT_EQ(permissions.microphone().state, PermissionState::Granted);
    EXPECT_EQ(permissions.keyboard().state, PermissionState::Granted);
    EXPECT_EQ(permissions.keyboard().detail, QStringLiteral("XTest (session X11)"));
    EXPECT_EQ(permissions.shortcut().state, PermissionState::Granted);
    EXPECT_TRUE(permissions.shortcut().detail.startsWith(QStringLiteral("écouteur XInput2")));

    pulse.stop();
    permissions.checkAll();
    EXPECT_FALSE(permissions.hasMic.value());
    EXPECT_TRUE(permissions.hasAccess.value());
    EXPECT_FALSE(permissions.allGranted());
}
