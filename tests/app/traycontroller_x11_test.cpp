// The tray menu as a user meets it: a real tray host (trayer) on the test's
// Xvfb, the icon clicked with a real pointer, items chosen by clicking them.
#include "app/traycontroller.h"
#include "core/appstatemachine.h"
#include "hotkey/hotkeymanager.h"
#include "support/fakeservices.h"
#include "trayhost.h"

#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <QWindow>

#include <gtest/gtest.h>

using namespace vesper;
using namespace vesper::test;

namespace {

QStringList menuTexts(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return out;
}

QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

class TrayMenu : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        host = new TrayHost;
        ASSERT_TRUE(host->start()) << "trayer did not take the tray selection";
    }
    static void TearDownTestSuite()
    {
        delete host;
        host = nullptr;
    }

    void SetUp() override
    {
        auto audio = std::make_unique<FakeAudioCapture>();
        auto transcription = std::make_unique<FakeTranscription>();
        auto cleanup = std::make_unique<FakeCleanup>();
        audioFake = audio.get();
        cleanupFake = cleanup.get();
        machine =
            std::make_unique<AppStateMachine>(std::move(audio), std::move(transcription),
                                              std::make_unique<FakeOutput>(), std::move(cleanup));
        TrayController::Hooks hooks;
        hooks.state = [this] { return machine->state(); };
        hooks.permissionsComplete = [this] { return permissionsComplete; };
        hooks.updateVersion = [] { return std::optional<QString>(); };
        hooks.startSession = [this] { machine->startSession(); };
        hooks.forceCancel = [this] { machine->forceCancel(); };
        hooks.openSettings = [this] { ++settingsOpened; };
        hooks.quit = [this] { ++quitRequests; };
        hooks.chord = HotkeyManager::chordName();
        tray = std::make_unique<TrayController>(std::move(hooks));
        ASSERT_TRUE(waitUntil([&] {
            return tray->trayIcon()->isVisible() && tray->trayIcon()->geometry().isValid();
        })) << "the icon never docked in the tray";
        // Qt learns where the host put the icon a little after docking; the
        // panel sits in the top right corner.
        ASSERT_TRUE(waitUntil([&] { return tray->trayIcon()->geometry().x() > 0; }));
    }

    void TearDown() override
    {
        tray->menu()->hide();
        tray.reset();
        machine.reset();
    }

    /// Clicks the tray icon and waits for the menu.
    void openMenu()
    {
        ASSERT_FALSE(tray->menu()->isVisible());
        ASSERT_TRUE(clickAt(tray->trayIcon()->geometry().center()));
        ASSERT_TRUE(waitUntil([&] { return tray->menu()->isVisible(); }))
            << "clicking the icon did not open the menu";
        // Wait until the menu is laid out at its place on the screen.
        ASSERT_TRUE(waitUntil([&] {
            return tray->menu()->windowHandle() && tray->menu()->windowHandle()->isExposed();
        }));
    }

    /// Clicks the entry with this text in the open menu.
    void choose(const QString &text)
    {
        QMenu *menu = tray->menu();
        QAction *action = actionNamed(menu, text);
        ASSERT_NE(action, nullptr) << qPrintable(text);
        const QPoint global = menu->mapToGlobal(menu->actionGeometry(action).center());
        ASSERT_TRUE(clickAt(global));
        ASSERT_TRUE(waitUntil([&] { return !menu->isVisible(); }));
    }

    static inline TrayHost *host = nullptr;
    std::unique_ptr<AppStateMachine> machine;
    std::unique_ptr<TrayController> tray;
    FakeAudioCapture *audioFake = nullptr;
    FakeCleanup *cleanupFake = nullptr;
    bool permissionsComplete = false;
    int settingsOpened = 0;
    int quitRequests = 0;
};

TEST_F(TrayMenu, TestDictationStartsASessionAndForcedStopCancelsIt)
{
    openMenu();
    EXPECT_EQ(menuTexts(tray->menu()),
              (QStringList{QStringLiteral("Prêt"), QStringLiteral("---"),
                           QStringLiteral("Permissions manquantes"), QStringLiteral("---"),
                           QStringLiteral("Test dictée"), QStringLiteral("Réglages..."),
                           QStringLiteral("---"), QStringLiteral("Alt + Super"),
                           QStringLiteral("---"), QStringLiteral("Quitter Vesper")}));
    // Texts are shown, not offered: only the commands can be chosen.
    EXPECT_FALSE(actionNamed(tray->menu(), QStringLiteral("Prêt"))->isEnabled());
    EXPECT_FALSE(actionNamed(tray->menu(), QStringLiteral("Alt + Super"))->isEnabled());
    EXPECT_EQ(actionNamed(tray->menu(), QStringLiteral("Quitter Vesper"))->shortcut(),
              QKeySequence(QStringLiteral("Ctrl+Q")));

    // The screenshot of the open menu kept with the documentation.
    const QRect shot =
        tray->menu()->geometry().united(tray->trayIcon()->geometry()).adjusted(-8, -4, 4, 8);
    const QImage image = QGuiApplication::primaryScreen()
                             ->grabWindow(0, shot.x(), shot.y(), shot.width(), shot.height())
                             .toImage();
    const QString dir = QStringLiteral(VESPER_BINARY_DIR "/app-screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + QStringLiteral("/tray-menu.png")));

    choose(QStringLiteral("Test dictée"));
    ASSERT_TRUE(waitUntil([&] { return machine->state().isListening(); }));
    EXPECT_EQ(audioFake->startCount, 1);

    // During the session the menu shows the state and offers the forced stop.
    openMenu();
    const QStringList during = menuTexts(tray->menu());
    EXPECT_EQ(during.value(0), QStringLiteral("J'écoute..."));
    EXPECT_EQ(during.value(4), QStringLiteral("Forcer l'arrêt"));
    EXPECT_FALSE(during.contains(QStringLiteral("Test dictée")));

    choose(QStringLiteral("Forcer l'arrêt"));
    ASSERT_TRUE(waitUntil([&] { return machine->state().isIdle(); }));
    EXPECT_FALSE(audioFake->running);
    EXPECT_EQ(cleanupFake->calls.load(), 0) << "a forced stop must not transcribe";

    // Rebuilt on the next opening: back to the test item, permissions now complete.
    permissionsComplete = true;
    openMenu();
    const QStringList after = menuTexts(tray->menu());
    EXPECT_EQ(after.value(0), QStringLiteral("Prêt"));
    EXPECT_EQ(after.value(2), QStringLiteral("Permissions OK"));
    EXPECT_EQ(after.value(4), QStringLiteral("Test dictée"));
    choose(QStringLiteral("Réglages..."));
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(TrayMenu, ForcedStopDecidesOnTheStateAtTheClick)
{
    // The menu was built in idle ("Test dictée"), but a session started
    // meanwhile: choosing the item stops it instead of starting another.
    openMenu();
    machine->startSession();
    ASSERT_TRUE(machine->state().isListening());
    choose(QStringLiteral("Test dictée"));
    ASSERT_TRUE(waitUntil([&] { return machine->state().isIdle(); }));
    EXPECT_EQ(audioFake->startCount, 1);
}

TEST_F(TrayMenu, CtrlQWhileTheMenuIsOpenQuits)
{
    openMenu();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")}));
    ASSERT_TRUE(waitUntil([&] { return quitRequests == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !tray->menu()->isVisible(); }));
    // A plain "q" is no shortcut. Keys arrive in order: once Escape has closed
    // the menu, the "q" before it has been handled.
    // Clicked again at once, the icon reports a double click: it opens the menu too.
    openMenu();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("q"), QStringLiteral("Escape")}));
    ASSERT_TRUE(waitUntil([&] { return !tray->menu()->isVisible(); }));
    EXPECT_EQ(quitRequests, 1);
}

} // namespace
