// The GlobalShortcuts back end of the hotkey against the real portal frontend
// (xdg-desktop-portal) on a private session bus, with a test backend in this
// process standing in for the desktop: it binds the shortcut (or refuses),
// emits Activated and Deactivated, and closes the session as a desktop does.
#include "hotkey/fallbackhotkeysource.h"
#include "hotkey/hotkeymanager.h"
#include "hotkey/portalhotkeysource.h"
#include "support/recordinglog.h"
#include "support/shortcutsportal.h"

#include <gtest/gtest.h>

#include <QTest>

namespace vesper {
namespace {

using namespace std::chrono_literals;

constexpr int kWaitMs = 15000;
const QString kBoundTrigger = QStringLiteral("Meta+Alt+Space");
const QString kRegistered = QStringLiteral("Hotkey: raccourci du portail enregistré avec succès");

class GlobalShortcutsPortal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::ShortcutsPortal::isAvailable())
            GTEST_SKIP() << "xdg-desktop-portal or dbus-daemon is not installed";
        ASSERT_TRUE(portal.start()) << portal.errorString().toStdString();
    }
    void TearDown() override { manager.reset(); }

    void shortcut(const char *name)
    {
        const QString id = PortalHotkeySource::shortcutId();
        ASSERT_TRUE(qstrcmp(name, "Activated") == 0 ? portal.activate(id) : portal.deactivate(id));
    }
    std::unique_ptr<PortalHotkeySource> portalSource()
    {
        return std::make_unique<PortalHotkeySource>(portal.client(), 10s);
    }
    void makeManager(std::unique_ptr<HotkeyEventSource> source)
    {
        manager = std::make_unique<HotkeyManager>(std::move(source), kTimings);
    }
    bool registerCounting()
    {
        return manager->registerHotkey([this] { ++downs; }, [this] { ++ups; });
    }
    /// Registers, then waits for the desktop's answer: the registration
    /// returns before the desktop has bound anything.
    void registerAndBind(test::RecordingLog &log)
    {
        ASSERT_TRUE(registerCounting());
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(kRegistered); }, kWaitMs))
            << log.lines().join(QLatin1Char('\n')).toStdString();
    }

    static constexpr HotkeyTimings kTimings{0ms, 30s, 50ms};
    test::ShortcutsPortal portal;
    test::ShortcutsBackend &backend = portal.backend;
    std::unique_ptr<HotkeyManager> manager;
    int downs = 0;
    int ups = 0;
};

} // namespace

TEST_F(GlobalShortcutsPortal, BindsOneShortcutAndActivatedDeactivatedArePressAndRelease)
{
    test::RecordingLog log;
    // Through the list the session makes on Wayland, here of one back end.
    std::vector<FallbackHotkeySource::Candidate> candidates{
        {QStringLiteral("portail GlobalShortcuts"), [this] { return portalSource(); }, {}}};
    makeManager(std::make_unique<FallbackHotkeySource>(std::move(candidates)));
    registerAndBind(log);
    EXPECT_EQ(backend.calls,
              (QStringList{QStringLiteral("CreateSession"), QStringLiteral("BindShortcuts")}));
    ASSERT_EQ(backend.asked.size(), 1);
    EXPECT_EQ(backend.asked.first().id, PortalHotkeySource::shortcutId());
    EXPECT_EQ(backend.asked.first().properties.value(QStringLiteral("description")).toString(),
              QStringLiteral("Dictée (maintenir)"));
    EXPECT_EQ(
        backend.asked.first().properties.value(QStringLiteral("preferred_trigger")).toString(),
        QStringLiteral("LOGO+ALT+space"));
    EXPECT_EQ(manager->currentChordName(), kBoundTrigger);

    shortcut("Activated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return downs == 1; }, kWaitMs));
    shortcut("Deactivated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ups == 1; }, kWaitMs));

    const QStringList lines = log.lines();
    const auto at = [&](const char *line) { return lines.indexOf(QString::fromUtf8(line)); };
    // The keys the desktop bound name the press and the release.
    EXPECT_LT(at("Hotkey: raccourci du portail lié : Meta+Alt+Space"),
              at("Hotkey: raccourci du portail enregistré avec succès"));
    EXPECT_GE(at("Hotkey: raccourci du portail lié : Meta+Alt+Space"), 0);
    EXPECT_LT(at("Hotkey: raccourci du portail enregistré avec succès"),
              at("Hotkey: Meta+Alt+Space PRESSÉ"));
    EXPECT_LT(at("Hotkey: Meta+Alt+Space PRESSÉ"), at("Hotkey: Meta+Alt+Space RELÂCHÉ"));

    // Registering again (the mode changed, access granted) keeps the bound
    // session: the desktop is not asked to bind once more.
    ASSERT_TRUE(registerCounting());
    EXPECT_EQ(backend.sessions.size(), 1);
    EXPECT_EQ(manager->currentChordName(), kBoundTrigger);
    shortcut("Activated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return downs == 2; }, kWaitMs));
}

TEST_F(GlobalShortcutsPortal, ATriggerTheDesktopBindsLaterIsShown)
{
    test::RecordingLog log;
    std::vector<FallbackHotkeySource::Candidate> candidates{
        {QStringLiteral("portail GlobalShortcuts"), [this] { return portalSource(); }, {}}};
    makeManager(std::make_unique<FallbackHotkeySource>(std::move(candidates)));
    QStringList announced;
    QObject::connect(manager.get(), &HotkeyManager::chordNameChanged,
                     [&](const QString &name) { announced << name; });
    registerAndBind(log);
    ASSERT_EQ(manager->currentChordName(), kBoundTrigger);
    EXPECT_EQ(announced, QStringList{kBoundTrigger}) << "the bound keys are told once known";
    announced.clear();

    // Another shortcut's keys, and the same keys again, change nothing.
    const QString id = PortalHotkeySource::shortcutId();
    ASSERT_TRUE(portal.rebind(QStringLiteral("autre"), QStringLiteral("Ctrl+F1")));
    ASSERT_TRUE(portal.rebind(id, kBoundTrigger));
    ASSERT_TRUE(portal.rebind(id, QStringLiteral("Ctrl+Alt+D")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !announced.isEmpty(); }, kWaitMs));
    EXPECT_EQ(announced, QStringList{QStringLiteral("Ctrl+Alt+D")});
    EXPECT_EQ(manager->currentChordName(), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Hotkey: raccourci du portail changé par le bureau : Ctrl+Alt+D")));

    // The new keys still press and release.
    shortcut("Activated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return downs == 1; }, kWaitMs));
    shortcut("Deactivated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ups == 1; }, kWaitMs));
}

TEST_F(GlobalShortcutsPortal, ARefusedBindingFallsThroughToTheNextBackEnd)
{
    backend.bindResponse = 1;
    test::RecordingLog log;
    int nextStarts = 0;
    struct Next : HotkeyEventSource {
        int *starts;
        explicit Next(int *s)
            : starts(s)
        {
        }
        bool start(const HotkeyChord &, Callbacks) override { return ++*starts > 0; }
        void stop() override {}
        bool isEnabled() override { return true; }
        bool enable() override { return true; }
        QString listenerName() const override { return QStringLiteral("écouteur suivant"); }
    };
    std::vector<FallbackHotkeySource::Candidate> candidates{
        {QStringLiteral("portail GlobalShortcuts"), [this] { return portalSource(); }, {}},
        {QStringLiteral("suivant"), [&] { return std::make_unique<Next>(&nextStarts); }, {}}};
    auto fallback = std::make_unique<FallbackHotkeySource>(std::move(candidates));
    FallbackHotkeySource *chain = fallback.get();
    makeManager(std::move(fallback));
    ASSERT_TRUE(registerCounting()) << "the desktop is still asked";
    EXPECT_EQ(nextStarts, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return nextStarts == 1; }, kWaitMs));
    EXPECT_EQ(chain->activeName(), QStringLiteral("suivant"));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Hotkey: portail GlobalShortcuts indisponible — liaison refusée par l'utilisateur")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Hotkey: portail GlobalShortcuts indisponible, essai du suivant")));
    EXPECT_TRUE(manager->currentChordName() == QStringLiteral("Alt + Super"));
    EXPECT_TRUE(log.contains(QStringLiteral("Hotkey: raccourci par suivant")));
    EXPECT_TRUE(log.contains(QStringLiteral("Hotkey: écouteur suivant enregistré avec succès")));
    EXPECT_FALSE(log.contains(QStringLiteral("ERREUR Hotkey: écoute du raccourci")))
        << "the back end in use works";
}

TEST_F(GlobalShortcutsPortal, RegisteringAgainWhileTheDesktopAsksWaitsForTheSameAnswer)
{
    // The desktop shows its dialog; meanwhile the hotkey is registered again
    // (access granted, mode changed): the user is not asked a second time.
    backend.holdBind = true;
    test::RecordingLog log;
    makeManager(portalSource());
    ASSERT_TRUE(registerCounting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend.calls.size() == 2; }, kWaitMs));
    ASSERT_TRUE(registerCounting());
    EXPECT_FALSE(log.contains(kRegistered));

    ASSERT_TRUE(portal.answerHeldBind());
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(kRegistered); }, kWaitMs));
    EXPECT_EQ(backend.calls,
              (QStringList{QStringLiteral("CreateSession"), QStringLiteral("BindShortcuts")}));
    shortcut("Activated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return downs == 1; }, kWaitMs));
}

TEST_F(GlobalShortcutsPortal, AClosedSessionIsOpenedAgainByTheHealthCheck)
{
    test::RecordingLog log;
    makeManager(portalSource());
    registerAndBind(log);
    ASSERT_EQ(backend.sessions.size(), 1);

    // Held when the desktop closes the session: released, then bound again.
    shortcut("Activated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return downs == 1; }, kWaitMs));
    ASSERT_TRUE(portal.closeSession(backend.sessions.first()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend.sessions.size() == 2; }, kWaitMs))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(ups, 1);
    EXPECT_TRUE(
        log.contains(QStringLiteral("Hotkey: session GlobalShortcuts fermée par le bureau")));

    // The new session delivers.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return manager->currentChordName() == kBoundTrigger; }, kWaitMs));
    shortcut("Activated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return downs == 2; }, kWaitMs));
    shortcut("Deactivated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ups == 2; }, kWaitMs));
}

} // namespace vesper
