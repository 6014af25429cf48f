// The application delegate on a real X display (Xvfb, which offers the XInput2
// and XTEST extensions the hotkey needs): launch sequence and settings window.
#include "app/appdelegate.h"
#include "app/traycontroller.h"
#include "core/appstatemachine.h"
#include "support/recordinglog.h"
#include "trayhost.h"
#include "ui/settings/settingscontroller.h"
#include "ui/settings/settingswindow.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace vesper;
using namespace vesper::test;

namespace {

const QString kReRegister = QStringLiteral("Raccourci et collage disponibles — re-register hotkey");

class AppDelegateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No sound server: the microphone flag is false, the launch goes on.
        ::setenv("PULSE_SERVER", "unix:/nonexistent/vesper-test/native", 1);
    }
    void TearDown() override { ::unsetenv("PULSE_SERVER"); }
};

TEST_F(AppDelegateTest, AccessAlreadyGrantedAtLaunchReRegistersOnce)
{
    RecordingLog log;
    AppDelegate delegate;
    delegate.launch();

    EXPECT_TRUE(delegate.permissions().hasAccess.value());
    EXPECT_EQ(log.lines().count(kReRegister), 1);
    EXPECT_TRUE(delegate.hotkeyManager().isRegistered());
    const QStringList lines = log.lines();
    EXPECT_LT(lines.indexOf(QStringLiteral("AppDelegate: Démarrage...")),
              lines.indexOf(kReRegister));
    EXPECT_LT(lines.indexOf(kReRegister),
              lines.indexOf(QStringLiteral("AppDelegate: Démarrage terminé")));

    // Polls that keep finding the permission granted change nothing.
    delegate.permissions().checkAll();
    delegate.permissions().checkAll();
    EXPECT_EQ(log.lines().count(kReRegister), 1);

    // A revocation alone does nothing; each new grant re-registers once.
    delegate.permissions().hasAccess.set(false);
    EXPECT_EQ(log.lines().count(kReRegister), 1);
    delegate.permissions().hasAccess.set(true);
    delegate.permissions().hasAccess.set(true);
    EXPECT_EQ(log.lines().count(kReRegister), 2);
    EXPECT_TRUE(delegate.hotkeyManager().isRegistered());
}

TEST_F(AppDelegateTest, OneSettingsWindowBroughtForwardAndRebuiltAfterClosing)
{
    RecordingLog log;
    AppDelegate delegate;
    QSignalSpy checks(&delegate.permissions(), &PermissionsManager::changed);

    delegate.openSettings();
    QPointer<SettingsWindow> first = delegate.settingsWindow();
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitUntil([&] { return first->isExposed(); }));
    EXPECT_EQ(first->title(), QStringLiteral("Vesper"));
    EXPECT_EQ(first->size(), QSize(580, 720));
    EXPECT_TRUE(first->controller()->isAnimating());
    EXPECT_EQ(checks.count(), 1) << "opening reads the permissions";

    // Open: the same window comes forward, nothing is rebuilt or re-read.
    delegate.openSettings();
    EXPECT_EQ(delegate.settingsWindow(), first.data());
    EXPECT_EQ(checks.count(), 1);
    EXPECT_EQ(log.lines().count(QStringLiteral("openSettings() appelé")), 2);

    // Closed: the window goes, with its animation; the next request builds a new one.
    first->close();
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); }));
    EXPECT_EQ(delegate.settingsWindow(), nullptr);

    delegate.openSettings();
    ASSERT_NE(delegate.settingsWindow(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return delegate.settingsWindow()->isExposed(); }));
    EXPECT_EQ(checks.count(), 2);
    EXPECT_EQ(log.lines().count(QStringLiteral("openSettings() appelé")), 3);
}

} // namespace

namespace {

QStringList menuTexts(TrayController *tray)
{
    QStringList texts;
    for (QAction *action : tray->menu()->actions())
        texts.append(action->text());
    return texts;
}

TEST_F(AppDelegateTest, TrayUpdateNoticeFollowsTheUpdateService)
{
    AppDelegate delegate;
    delegate.launch();
    ASSERT_TRUE(delegate.tray());
    const QString notice = QStringLiteral("Mise a jour v99.2.0 disponible");
    EXPECT_FALSE(menuTexts(delegate.tray()).contains(notice));

    const QByteArray manifest = R"({"latest":"99.2.0","versions":[{"version":"99.2.0","build":1,
        "date":"d","minOS":"m","dmgURL":"https://127.0.0.1:9/v.tar.gz","dmgSizeBytes":10,
        "sha256":"00","releaseNotes":""}]})";
    delegate.updateService().handleManifestResponse(manifest, std::nullopt);
    ASSERT_EQ(delegate.updateService().state().kind, UpdateState::Kind::UpdateAvailable)
        << qPrintable(delegate.updateService().state().debugText());
    EXPECT_TRUE(menuTexts(delegate.tray()).contains(notice))
        << qPrintable(menuTexts(delegate.tray()).join(u'|'));

    // Gone again as soon as the updater moves on (here: a cancelled download).
    delegate.updateService().downloadUpdate();
    EXPECT_FALSE(menuTexts(delegate.tray()).contains(notice));
    delegate.updateService().cancelDownload();
    EXPECT_TRUE(menuTexts(delegate.tray()).contains(notice));

    // Chosen, it opens the settings window on the update card.
    QAction *action = nullptr;
    for (QAction *a : delegate.tray()->menu()->actions()) {
        if (a->text() == notice)
            action = a;
    }
    ASSERT_TRUE(action);
    action->trigger();
    QPointer<SettingsWindow> window = delegate.settingsWindow();
    ASSERT_TRUE(window);
    auto scroller = [&] {
        return window->rootObject()->findChild<QQuickItem *>("settingsScroller");
    };
    auto cardSpan = [&]() -> std::optional<std::pair<double, double>> {
        QQuickItem *card = window->rootObject()->findChild<QQuickItem *>("updateCard");
        if (!window->isExposed() || !card || card->height() <= 0)
            return std::nullopt;
        const double top = card->mapToScene(QPointF(0, 0)).y();
        return std::make_pair(top, top + card->height());
    };
    // Unscrolled, the card lies below the window's bottom: the column has
    // scrolled (as far as it goes) until the whole card shows.
    EXPECT_TRUE(waitUntil([&] {
        const auto span = cardSpan();
        return span && span->first >= 0 && span->second <= window->height() &&
               scroller()->property("contentY").toDouble() > 0;
    })) << "update card at "
        << cardSpan().value_or(std::make_pair(-1.0, -1.0)).first << " scrolled to "
        << scroller()->property("contentY").toDouble();
}

} // namespace

namespace {

// The tray's tooltip says the session's state in words (what a panel gives
// screen readers), and "Vesper" alone again once idle.
TEST_F(AppDelegateTest, TrayTooltipFollowsTheSession)
{
    AppDelegate delegate;
    delegate.launch();
    ASSERT_TRUE(delegate.tray());
    QSystemTrayIcon *icon = delegate.tray()->trayIcon();
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Vesper"));

    QStringList seen;
    QObject::connect(delegate.stateMachine(), &AppStateMachine::stateChanged, icon,
                     [&](const AppState &state) {
                         if (!state.isIdle())
                             seen.append(QStringLiteral("Vesper — ") + state.description());
                     });
    delegate.stateMachine()->startSession();
    ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(icon->toolTip(), seen.last());
    delegate.stateMachine()->forceCancel();
    EXPECT_TRUE(waitUntil([&] { return delegate.stateMachine()->state().isIdle(); }));
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Vesper"));
}

} // namespace
