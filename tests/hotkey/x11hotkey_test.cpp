// The X11 back end against a real X server (Xvfb started by the test main),
// driven by xdotool through XTest like a physical keyboard.
#include "hotkey/hotkeymanager.h"
#include "hotkey/x11hotkeysource.h"
#include "support/recordinglog.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace vesper;
using namespace std::chrono_literals;

namespace {

bool xdotool(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

template<typename Pred> bool waitUntil(Pred pred, std::chrono::milliseconds limit = 10s)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

bool isSuper(int key)
{
    return key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_Meta;
}

/// A focused application window: records the keys it receives.
class KeyWindow : public QWidget
{
public:
    std::vector<int> pressed;
    std::vector<int> released;

protected:
    void keyPressEvent(QKeyEvent *e) override { pressed.push_back(e->key()); }
    void keyReleaseEvent(QKeyEvent *e) override { released.push_back(e->key()); }
};

class X11HotkeyTest : public ::testing::Test
{
protected:
    // No debounce: xdotool chords come faster than a hand could press them.
    static constexpr HotkeyTimings kTimings{0ms, 30s, 10s};

    X11HotkeyTest()
    {
        auto owned = std::make_unique<X11HotkeySource>();
        source = owned.get();
        manager = std::make_unique<HotkeyManager>(std::move(owned), kTimings);
    }
    ~X11HotkeyTest() override
    {
        manager.reset();
        xdotool({QStringLiteral("keyup"), QStringLiteral("alt"), QStringLiteral("super"),
                 QStringLiteral("shift")});
    }

    bool registerCounting()
    {
        return manager->registerHotkey([this] { ++downs; }, [this] { ++ups; });
    }
    bool chord(const char *action, const char *first, const char *second)
    {
        return xdotool({QLatin1String(action), QLatin1String(first), QLatin1String(second)});
    }

    test::RecordingLog log;
    X11HotkeySource *source = nullptr;
    std::unique_ptr<HotkeyManager> manager;
    int downs = 0;
    int ups = 0;
};

} // namespace

TEST_F(X11HotkeyTest, OnePressAndOneReleasePerChordInEitherOrder)
{
    KeyWindow window;
    window.resize(200, 100);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));

    ASSERT_TRUE(registerCounting());
    EXPECT_TRUE(manager->isRegistered());

    ASSERT_TRUE(chord("keydown", "alt", "super"));
    ASSERT_TRUE(waitUntil([&] { return downs == 1; }));
    ASSERT_TRUE(chord("keyup", "alt", "super"));
    ASSERT_TRUE(waitUntil([&] { return ups == 1; }));
    EXPECT_EQ(downs, 1);

    // Super first, then Alt; let go of Super while Alt stays down.
    ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("super")}));
    ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("alt")}));
    ASSERT_TRUE(waitUntil([&] { return downs == 2; }));
    ASSERT_TRUE(xdotool({QStringLiteral("keyup"), QStringLiteral("super")}));
    ASSERT_TRUE(waitUntil([&] { return ups == 2; }));
    ASSERT_TRUE(xdotool({QStringLiteral("keyup"), QStringLiteral("alt")}));
    // Shift alone, as an end marker: the source sees it after the Alt release.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("shift")}));
    ASSERT_TRUE(waitUntil([&] { return !source->state().alt; }));
    EXPECT_EQ(downs, 2);
    EXPECT_EQ(ups, 2);
    EXPECT_EQ(log.lines().count(QStringLiteral("Hotkey: Alt + Super PRESSÉ")), 2);
    EXPECT_EQ(log.lines().count(QStringLiteral("Hotkey: Alt + Super RELÂCHÉ")), 2);

    // Nothing was taken from the focused window: it saw both chords.
    ASSERT_TRUE(waitUntil([&] {
        return std::count(window.released.begin(), window.released.end(), Qt::Key_Shift) == 1;
    }));
    EXPECT_EQ(std::count(window.pressed.begin(), window.pressed.end(), Qt::Key_Alt), 2);
    EXPECT_EQ(std::count_if(window.pressed.begin(), window.pressed.end(), isSuper), 2);
    EXPECT_EQ(std::count(window.released.begin(), window.released.end(), Qt::Key_Alt), 2);
    EXPECT_EQ(std::count_if(window.released.begin(), window.released.end(), isSuper), 2);
}

TEST_F(X11HotkeyTest, KeysHeldBeforeRegisterMakeNoPressOrRelease)
{
    ASSERT_TRUE(chord("keydown", "alt", "super"));
    ASSERT_TRUE(registerCounting());
    EXPECT_TRUE(source->state().both()); // started from the keyboard's real state

    ASSERT_TRUE(chord("keyup", "alt", "super"));
    ASSERT_TRUE(waitUntil([&] { return !source->state().alt && !source->state().super; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(downs, 0);
    EXPECT_EQ(ups, 0);

    // The next real chord is reported normally.
    ASSERT_TRUE(chord("keydown", "super", "alt"));
    ASSERT_TRUE(waitUntil([&] { return downs == 1; }));
    ASSERT_TRUE(chord("keyup", "super", "alt"));
    ASSERT_TRUE(waitUntil([&] { return ups == 1; }));
    EXPECT_EQ(downs, 1);
}

TEST(X11HotkeyLoss, ALostServerIsNoticedAndRestoredByTheHealthCheck)
{
    // The source follows $DISPLAY each time it connects, as in the application.
    // The display goes away, nothing answers under the name for a while, then
    // a server does again. A stopped server's number is free for any other
    // test's server, so the name moves to a new server rather than reusing it.
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    const auto pointDisplayAt = [](const QString &display) {
        ::setenv("DISPLAY", display.toLocal8Bit().constData(), 1);
    };
    struct RestoreDisplay {
        QByteArray value;
        ~RestoreDisplay() { ::setenv("DISPLAY", value.constData(), 1); }
    } restore{savedDisplay};

    test::XvfbServer first;
    ASSERT_TRUE(first.start(320, 200));
    test::VacantDisplay nothing;
    ASSERT_TRUE(nothing.isValid());

    test::RecordingLog log;
    int downs = 0;
    int ups = 0;
    pointDisplayAt(first.display());
    auto owned = std::make_unique<X11HotkeySource>();
    X11HotkeySource *source = owned.get();
    HotkeyManager manager(std::move(owned), HotkeyTimings{0ms, 30s, 100ms});
    ASSERT_TRUE(manager.registerHotkey([&] { ++downs; }, [&] { ++ups; }));
    ASSERT_NE(source->clientResourceBase(), 0u);

    pointDisplayAt(nothing.display());
    first.stop();
    ASSERT_TRUE(waitUntil([&] { return source->clientResourceBase() == 0; }));
    ASSERT_TRUE(waitUntil([&] {
        return log.contains(QStringLiteral("Hotkey: écouteur XInput2 désactivé — réactivation"));
    }));
    // The checks keep failing while nothing answers.
    const QString healthLine =
        QStringLiteral("Hotkey: Health check — écouteur XInput2 désactivé, réactivation");
    ASSERT_TRUE(waitUntil([&] { return log.lines().count(healthLine) >= 2; }));
    EXPECT_EQ(source->clientResourceBase(), 0u);

    test::XvfbServer second;
    ASSERT_TRUE(second.start(320, 200));
    pointDisplayAt(second.display());
    ASSERT_TRUE(waitUntil([&] { return source->clientResourceBase() != 0; }));

    const auto xdotoolOn = [&](const QStringList &args) {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), second.display());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        return p.waitForFinished(10000) && p.exitCode() == 0;
    };
    ASSERT_TRUE(
        xdotoolOn({QStringLiteral("keydown"), QStringLiteral("alt"), QStringLiteral("super")}));
    ASSERT_TRUE(waitUntil([&] { return downs == 1; }));
    ASSERT_TRUE(
        xdotoolOn({QStringLiteral("keyup"), QStringLiteral("alt"), QStringLiteral("super")}));
    ASSERT_TRUE(waitUntil([&] { return ups == 1; }));

    manager.stop();
}

TEST(X11HotkeySourceStart, NoServerMeansNoRegistration)
{
    test::RecordingLog log;
    test::VacantDisplay nothing;
    ASSERT_TRUE(nothing.isValid());
    HotkeyManager manager(std::make_unique<X11HotkeySource>(nothing.display().toLocal8Bit()));
    EXPECT_FALSE(manager.registerHotkey([] {}, {}));
    EXPECT_FALSE(manager.isRegistered());
    EXPECT_TRUE(log.contains(QStringLiteral(
        "ERREUR Hotkey: écoute du raccourci Alt + Super impossible (écouteur XInput2)")));
}
