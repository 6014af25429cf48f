// A desktop without a tray host: Vesper keeps running and its icon shows as
// soon as a host (trayer) appears.
#include "app/traycontroller.h"
#include "core/appstate.h"
#include "support/recordinglog.h"
#include "trayhost.h"

#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using namespace vesper;
using namespace vesper::test;

TEST(TrayHostLater, IconAppearsOnceATrayHostStarts)
{
    ASSERT_FALSE(trayHostPresent());
    RecordingLog log;
    TrayController::Hooks hooks;
    hooks.state = [] { return AppState::idle(); };
    hooks.permissionsComplete = [] { return true; };
    hooks.startSession = [] {};
    hooks.forceCancel = [] {};
    hooks.openSettings = [] {};
    hooks.quit = [] {};
    hooks.chord = QStringLiteral("Alt + Super");
    TrayController tray(std::move(hooks), std::chrono::milliseconds(100));

    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_FALSE(tray.trayIcon()->isVisible());
    EXPECT_TRUE(log.contains(
        QStringLiteral("AppDelegate: Pas de zone de notification — icône en attente")));

    TrayHost host;
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(waitUntil([&] { return tray.trayIcon()->isVisible(); }))
        << "the icon did not show after the tray host appeared";
    EXPECT_TRUE(log.contains(
        QStringLiteral("AppDelegate: Zone de notification disponible — icône affichée")));
    // It really docks: the host embeds it in its panel, top right.
    EXPECT_TRUE(waitUntil([&] { return tray.trayIcon()->geometry().x() > 0; }));
}
