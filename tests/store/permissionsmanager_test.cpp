#include "store/permissionsmanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace vesper;
using namespace std::chrono_literals;

namespace {

class ScriptedProbe : public PermissionProbe
{
public:
    bool microphoneAvailable() override
    {
        ++micChecks;
        return mic;
    }
    bool inputControlAvailable() override
    {
        ++accessChecks;
        return access;
    }
    QString microphoneProblem() override { return QStringLiteral("aucune source"); }

    bool mic = true, access = true;
    int micChecks = 0, accessChecks = 0;
};

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

TEST(Permissions, FlagsStartFalseAndFollowTheProbe)
{
    auto probe = std::make_unique<ScriptedProbe>();
    ScriptedProbe *p = probe.get();
    PermissionsManager permissions(std::move(probe));
    EXPECT_FALSE(permissions.allGranted());
    EXPECT_EQ(permissions.keyboard().state, PermissionState::Missing) << "nothing checked yet";

    permissions.checkAllAndPrompt();
    EXPECT_TRUE(permissions.allGranted());
    // A probe that tells nothing of its own: the keys and the hotkey follow
    // the keyboard access, the microphone its flag.
    EXPECT_EQ(permissions.keyboard().state, PermissionState::Granted);
    EXPECT_EQ(permissions.shortcut().state, PermissionState::Granted);
    EXPECT_EQ(permissions.microphone().state, PermissionState::Granted);

    p->mic = false;
    permissions.checkAll();
    EXPECT_FALSE(permissions.hasMic.value());
    EXPECT_FALSE(permissions.allGranted());
    EXPECT_EQ(permissions.microphone().state, PermissionState::Missing);
    EXPECT_EQ(permissions.microphone().detail, QStringLiteral("aucune source"));
}

// At launch a missing permission is named (tray, card), never opened in a
// browser: nothing is shown however often the application starts.
TEST(Permissions, PromptAtLaunchOpensNothing)
{
    auto probe = std::make_unique<ScriptedProbe>();
    ScriptedProbe *p = probe.get();
    p->access = false;
    PermissionsManager permissions(std::move(probe));
    permissions.checkAllAndPrompt();
    EXPECT_EQ(p->micChecks, 1);
    EXPECT_FALSE(permissions.hasAccess.value());
}

TEST(Permissions, PollingRepublishesEveryTickWithOneTimer)
{
    auto probe = std::make_unique<ScriptedProbe>();
    ScriptedProbe *p = probe.get();
    p->access = false;
    PermissionsManager permissions(std::move(probe), 40ms);
    std::vector<bool> seen;
    auto sub = permissions.hasAccess.subscribe([&](const bool &v) { seen.push_back(v); });
    permissions.startPeriodicCheck();
    permissions.startPeriodicCheck();
    p->access = true; // granted while running
    pump(230);
    permissions.stopPeriodicCheck();
    const int ticks = p->accessChecks;
    EXPECT_GE(ticks, 3);
    EXPECT_LE(ticks, 6); // one timer, not two
    ASSERT_EQ(seen.size(), static_cast<size_t>(ticks) + 1);
    EXPECT_FALSE(seen.front());
    EXPECT_TRUE(seen.back());
    pump(100);
    EXPECT_EQ(p->accessChecks, ticks);
}
