#include "store/permissionsmanager.h"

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
