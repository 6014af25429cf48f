// The GlobalShortcuts back end of the hotkey against the real portal frontend
// (xdg-desktop-portal) on a private session bus, with a test backend in this
// process standing in for the desktop: it binds the shortcut (or refuses),
// keeps it across sessions and lists it, emits Activated and Deactivated, and
// closes the session as a desktop does.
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
        return std::make_unique<PortalHotkeySource>(
            portal.client(), 10s,
            PortalBindMemory{[this] { return askedBefore; }, [this] { askedBefore = true; }});
    }
    /// The portal first, then a back end that always serves ("suivant").
    void makeManagerWithNext()
    {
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
        };
        std::vector<FallbackHotkeySource::Candidate> candidates{
            {QStringLiteral("portail GlobalShortcuts"), [this] { return portalSource(); }, {}},
            {QStringLiteral("suivant"),
             [this] { return std::make_unique<Next>(&nextStarts); },
             {}}};
        auto fallback = std::make_unique<FallbackHotkeySource>(std::move(candidates));
        chain = fallback.get();
        makeManager(std::move(fallback));
    }
    /// One launch of the application: a manager on the portal registers and
    /// waits for the desktop's answer; false when the portal did not serve.
    bool launch(test::RecordingLog &log)
    {
        makeManagerWithNext();
        if (!registerCounting())
            return false;
        return QTest::qWaitFor([&] { return !chain->activeName().isEmpty(); }, kWaitMs) &&
               chain->activeName() == QLatin1String("portail GlobalShortcuts") &&
               log.contains(QStringLiteral("Hotkey: raccourci du portail enregistré avec succès"));
    }
    /// The application quits: its session goes with it.
    void quit()
    {
        manager.reset();
        chain = nullptr;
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
    FallbackHotkeySource *chain = nullptr;
    int downs = 0;
    int ups = 0;
    int nextStarts = 0;
    /// Whether the desktop was ever asked to bind (the settings' memory).
    bool askedBefore = false;
};

const QString kPortalName = QStringLiteral("portail GlobalShortcuts");

} // namespace

TEST_F(GlobalShortcutsPortal, BindsOneShortcutAndActivatedDeactivatedArePressAndRelease)
{
    test::RecordingLog log;
    // Through the list the session makes on Wayland, here of one back end.
    std::vector<FallbackHotkeySource::Candidate> candidates{
        {QStringLiteral("portail GlobalShortcuts"), [this] { return portalSource(); }, {}}};
    makeManager(std::make_unique<FallbackHotkeySource>(std::move(candidates)));
    registerAndBind(log);
    // The desktop held nothing: it is asked, once, and that is remembered.
    EXPECT_EQ(backend.calls,
              (QStringList{QStringLiteral("CreateSession"), QStringLiteral("ListShortcuts"),
                           QStringLiteral("BindShortcuts")}));
    EXPECT_TRUE(askedBefore);
    // The session's token is the same at every launch (KDE names the group
    // after it), and CreateSession carries the shortcut (KDE 5.27 binds it there).
    ASSERT_EQ(backend.sessions.size(), 1);
    EXPECT_TRUE(backend.sessions.first().endsWith(QStringLiteral("/vesper")))
        << backend.sessions.first().toStdString();
    ASSERT_EQ(backend.createOptions.size(), 1);
    const QList<test::PortalShortcut> offered = backend.offered;
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered.first().id, PortalHotkeySource::shortcutId());
    EXPECT_EQ(offered.first().properties.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("LOGO+ALT+space"));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend.calls.size() == 3; }, kWaitMs));
    ASSERT_TRUE(registerCounting());
    EXPECT_FALSE(log.contains(kRegistered));

    ASSERT_TRUE(portal.answerHeldBind());
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(kRegistered); }, kWaitMs));
    EXPECT_EQ(backend.calls,
              (QStringList{QStringLiteral("CreateSession"), QStringLiteral("ListShortcuts"),
                           QStringLiteral("BindShortcuts")}));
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

    // The new session delivers, with the shortcut the desktop kept: it is not
    // asked to bind again.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return manager->currentChordName() == kBoundTrigger; }, kWaitMs));
    EXPECT_EQ(backend.calls.count(QStringLiteral("BindShortcuts")), 1);
    shortcut("Activated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return downs == 2; }, kWaitMs));
    shortcut("Deactivated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ups == 2; }, kWaitMs));
}

// Two launches of the application on one desktop: the desktop keeps the
// shortcut under the application's id, and the second launch takes it up
// without asking anything. GNOME binds at the first launch's BindShortcuts
// (a dialog); KDE 5.27 binds from CreateSession and is never asked to bind
// (its BindShortcuts would open its settings).
TEST_F(GlobalShortcutsPortal, TheShortcutTheDesktopHoldsIsTakenUpAtTheNextLaunch)
{
    const QString create = QStringLiteral("CreateSession");
    const QString list = QStringLiteral("ListShortcuts");
    const QString bind = QStringLiteral("BindShortcuts");
    struct Case {
        const char *desktop;
        bool kde527;
        QStringList firstLaunch;
        const char *firstLine;
    };
    const Case cases[] = {
        {"GNOME", false, {create, list, bind}, "Hotkey: raccourci du portail lié : Meta+Alt+Space"},
        {"KDE 5.27",
         true,
         {create, list},
         "Hotkey: raccourci du portail déjà lié : Meta+Alt+Space"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desktop);
        backend.kde527 = c.kde527;
        backend.held.clear();
        backend.calls.clear();
        backend.sessions.clear();
        askedBefore = false;
        downs = 0;

        test::RecordingLog first;
        ASSERT_TRUE(launch(first)) << first.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(backend.calls, c.firstLaunch);
        EXPECT_TRUE(first.contains(QString::fromUtf8(c.firstLine)))
            << first.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(askedBefore, !c.kde527);
        EXPECT_EQ(manager->currentChordName(), kBoundTrigger);
        quit();
        ASSERT_TRUE(QTest::qWaitFor([&] { return backend.calls.contains(QStringLiteral("Close")); },
                                    kWaitMs));

        backend.calls.clear();
        test::RecordingLog second;
        ASSERT_TRUE(launch(second)) << second.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(backend.calls, (QStringList{create, list}));
        EXPECT_TRUE(second.contains(
            QStringLiteral("Hotkey: raccourci du portail déjà lié : Meta+Alt+Space")));
        EXPECT_EQ(manager->currentChordName(), kBoundTrigger);
        EXPECT_EQ(backend.settingsOpened, 0) << "no settings page opened at launch";
        ASSERT_EQ(backend.sessions.size(), 2);
        EXPECT_EQ(backend.sessions.at(0), backend.sessions.at(1)) << "the same token";
        shortcut("Activated");
        ASSERT_TRUE(QTest::qWaitFor([&] { return downs == 1; }, kWaitMs));
        quit();
        ASSERT_TRUE(QTest::qWaitFor([&] { return backend.calls.contains(QStringLiteral("Close")); },
                                    kWaitMs));
    }
}

// The desktop holds no shortcut and was asked once already (the user
// dismissed its dialog): the launch asks nothing and the next back end
// serves. "Choisir le raccourci…" asks the desktop; bound, the portal serves
// again; refused, the next back end comes back.
TEST_F(GlobalShortcutsPortal, WithoutABindingTheDesktopIsAskedOnlyWhenTheUserChooses)
{
    struct Case {
        const char *answer;
        std::uint32_t bindResponse;
        QString serving;
    };
    const Case cases[] = {{"bound", 0, kPortalName}, {"refused", 1, QStringLiteral("suivant")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        backend.held.clear();
        backend.calls.clear();
        backend.bindResponse = c.bindResponse;
        askedBefore = true;
        nextStarts = 0;
        test::RecordingLog log;
        makeManagerWithNext();
        ASSERT_TRUE(registerCounting());
        ASSERT_TRUE(QTest::qWaitFor([&] { return nextStarts == 1; }, kWaitMs));
        EXPECT_EQ(chain->activeName(), QStringLiteral("suivant"));
        EXPECT_FALSE(backend.calls.contains(QStringLiteral("BindShortcuts")));
        EXPECT_TRUE(log.contains(QStringLiteral(
            "Hotkey: portail GlobalShortcuts indisponible — raccourci pas encore lié ; « Choisir "
            "le raccourci… » dans les réglages le demande au bureau")))
            << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(manager->canChooseKeys());

        QStringList announced;
        QObject::connect(manager.get(), &HotkeyManager::chordNameChanged,
                         [&](const QString &name) { announced << name; });
        ASSERT_TRUE(manager->chooseKeys());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return backend.calls.contains(QStringLiteral("BindShortcuts")); }, kWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return chain->activeName() == c.serving; }, kWaitMs))
            << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(backend.calls.count(QStringLiteral("BindShortcuts")), 1);
        if (c.bindResponse == 0) {
            EXPECT_EQ(manager->currentChordName(), kBoundTrigger);
            EXPECT_EQ(announced, QStringList{kBoundTrigger});
            shortcut("Activated");
            ASSERT_TRUE(QTest::qWaitFor([&] { return downs == 1; }, kWaitMs));
            shortcut("Deactivated");
            ASSERT_TRUE(QTest::qWaitFor([&] { return ups == 1; }, kWaitMs));
        } else {
            EXPECT_EQ(nextStarts, 2);
            EXPECT_TRUE(log.contains(QStringLiteral("Hotkey: portail GlobalShortcuts indisponible "
                                                    "— liaison refusée par l'utilisateur")));
        }
        quit();
    }
}

// Bound already, the user asks to choose again: GNOME's BindShortcuts
// answers the keys now bound, which are shown; KDE 5.27's opens its settings
// page and answers no shortcut, so what it holds is listed again. Either
// way the shortcut keeps delivering.
TEST_F(GlobalShortcutsPortal, ChoosingAgainWhileBoundShowsTheKeysTheDesktopHolds)
{
    const QString create = QStringLiteral("CreateSession");
    const QString list = QStringLiteral("ListShortcuts");
    const QString bind = QStringLiteral("BindShortcuts");
    struct Case {
        const char *desktop;
        bool kde527;
        QStringList calls;
        QString shown;
        int settingsOpened;
    };
    const Case cases[] = {
        {"GNOME", false, {create, list, bind, bind}, QStringLiteral("Ctrl+Alt+D"), 0},
        {"KDE 5.27", true, {create, list, bind, list}, kBoundTrigger, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desktop);
        backend.kde527 = c.kde527;
        backend.held.clear();
        backend.calls.clear();
        backend.boundTrigger = kBoundTrigger;
        backend.settingsOpened = 0;
        askedBefore = false;
        downs = 0;
        test::RecordingLog log;
        ASSERT_TRUE(launch(log)) << log.lines().join(QLatin1Char('\n')).toStdString();
        QStringList announced;
        QObject::connect(manager.get(), &HotkeyManager::chordNameChanged,
                         [&](const QString &name) { announced << name; });

        backend.boundTrigger = QStringLiteral("Ctrl+Alt+D"); // what the user picks in a dialog
        ASSERT_TRUE(manager->chooseKeys());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return backend.calls.size() == c.calls.size(); }, kWaitMs));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return manager->currentChordName() == c.shown; }, kWaitMs));
        EXPECT_EQ(backend.calls, c.calls);
        EXPECT_EQ(backend.settingsOpened, c.settingsOpened);
        EXPECT_EQ(announced, c.shown == kBoundTrigger ? QStringList() : QStringList{c.shown});
        EXPECT_EQ(chain->activeName(), kPortalName);
        shortcut("Activated");
        ASSERT_TRUE(QTest::qWaitFor([&] { return downs == 1; }, kWaitMs));
        quit();
        ASSERT_TRUE(QTest::qWaitFor([&] { return backend.calls.contains(QStringLiteral("Close")); },
                                    kWaitMs));
    }
}

} // namespace vesper
