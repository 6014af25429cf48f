#include "hotkey/fallbackhotkeysource.h"
#include "hotkey/hotkeymanager.h"
#include "support/recordinglog.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesper;
using namespace std::chrono_literals;

namespace {

// The lines name the chord held (the default one here) and what listens.
const QString kPressLine = QStringLiteral("Hotkey: Alt + Super PRESSÉ");
const QString kReleaseLine = QStringLiteral("Hotkey: Alt + Super RELÂCHÉ");
const QString kRegisteredLine = QStringLiteral("Hotkey: écouteur de test enregistré avec succès");

/// Stands in for the desktop: the test drives the modifier events.
class FakeSource : public HotkeyEventSource
{
public:
    struct Record {
        int starts = 0;
        int stops = 0;
        int enables = 0;
        bool active = false;
        bool enabled = true;
        bool refuse = false;
        /// start() leaves the answer to the desktop: settle() gives it.
        bool asksDesktop = false;
        Callbacks callbacks;
        HotkeyChord chord;
    };

    explicit FakeSource(std::shared_ptr<Record> record)
        : m_record(std::move(record))
    {
    }
    ~FakeSource() override { stop(); }

    bool start(const HotkeyChord &chord, Callbacks callbacks) override
    {
        if (m_record->refuse)
            return false;
        ++m_record->starts;
        m_record->chord = chord;
        m_record->active = true;
        m_record->enabled = !m_record->asksDesktop;
        m_record->callbacks = std::move(callbacks);
        return true;
    }
    /// The desktop answers a start that asked it.
    static void settle(Record &record, bool bound)
    {
        record.enabled = bound;
        if (!bound)
            record.active = false;
        const auto settled = record.callbacks.settled; // the source may be dropped meanwhile
        settled(bound);
    }
    void stop() override
    {
        if (m_record->active)
            ++m_record->stops;
        m_record->active = false;
        m_record->callbacks = {};
    }
    bool isEnabled() override { return m_record->active && m_record->enabled; }
    QString listenerName() const override { return QStringLiteral("écouteur de test"); }
    bool enable() override
    {
        ++m_record->enables;
        m_record->enabled = true;
        return true;
    }

private:
    std::shared_ptr<Record> m_record;
};

class HotkeyTest : public ::testing::Test
{
protected:
    static constexpr HotkeyTimings kFast{50ms, 150ms, 40ms};

    HotkeyTest()
        : manager(std::make_unique<FakeSource>(record), kFast, [this] { return now; })
    {
    }

    bool registerBoth()
    {
        return manager.registerHotkey([this] { onDown(); }, [this] { calls.push_back("up"); });
    }
    void onDown()
    {
        calls.push_back("down");
        linesAtDown = log.lines();
    }

    // One event from the desktop (the chord held when both are), then the posted callbacks run.
    void keys(bool alt, bool super)
    {
        ASSERT_TRUE(record->callbacks.chordChanged) << "source not started";
        record->callbacks.chordChanged(alt && super);
        QCoreApplication::processEvents();
    }
    void advance(std::chrono::milliseconds d) { now += d; }

    template<typename Pred> bool waitUntil(Pred pred, std::chrono::milliseconds limit = 5s)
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

    test::RecordingLog log;
    std::shared_ptr<FakeSource::Record> record = std::make_shared<FakeSource::Record>();
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    HotkeyManager manager;
    std::vector<std::string> calls;
    QStringList linesAtDown;
};

} // namespace

TEST(HotkeyConstants, DefaultsAndNames)
{
    const HotkeyTimings defaults;
    EXPECT_EQ(defaults.debounceInterval, 50ms);
    EXPECT_EQ(defaults.maxPressDuration, 30s);
    EXPECT_EQ(defaults.healthCheckInterval, 10s);
    EXPECT_EQ(HotkeyManager::chordName(), QStringLiteral("Alt + Super"));
    EXPECT_EQ(HotkeyManager::safetyTimeoutMessage(30s),
              QStringLiteral("Hotkey: SAFETY TIMEOUT — auto-release après 30s"));
}

TEST_F(HotkeyTest, FollowsTheStateTable)
{
    ASSERT_TRUE(registerBoth());
    EXPECT_TRUE(log.contains(kRegisteredLine));
    struct Step {
        bool alt, super;
        std::vector<std::string> expected; // calls so far
        bool pressed;
    };
    const Step steps[] = {
        {true, false, {}, false},                           // Alt alone
        {true, true, {"down"}, true},                       // Super joins: press
        {true, true, {"down"}, true},                       // Shift added while held
        {true, true, {"down"}, true},                       // Shift removed
        {false, true, {"down", "up"}, false},               // Alt let go: release
        {false, false, {"down", "up"}, false},              // Super let go too
        {false, false, {"down", "up"}, false},              // a repeated release
        {false, true, {"down", "up"}, false},               // Super first this time
        {true, true, {"down", "up", "down"}, true},         // then Alt: press
        {true, false, {"down", "up", "down", "up"}, false}, // Super let go: release
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        advance(100ms);
        keys(steps[i].alt, steps[i].super);
        EXPECT_EQ(calls, steps[i].expected) << "step " << i;
        EXPECT_EQ(manager.isPressed(), steps[i].pressed) << "step " << i;
    }
    EXPECT_EQ(log.lines().count(kPressLine), 2);
    EXPECT_EQ(log.lines().count(kReleaseLine), 2);
    // The press line is written before the callback runs; the timer starts after it.
    EXPECT_TRUE(linesAtDown.contains(kPressLine));
    EXPECT_FALSE(manager.safetyTimerActive());
}

TEST_F(HotkeyTest, CallbacksArePostedNotCalledFromTheEvent)
{
    ASSERT_TRUE(registerBoth());
    record->callbacks.chordChanged(true);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(manager.isPressed());
    EXPECT_TRUE(log.contains(kPressLine));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, (std::vector<std::string>{"down"}));
    EXPECT_TRUE(manager.safetyTimerActive());
}

TEST_F(HotkeyTest, DebouncesPressesByTimeSinceTheLastAcceptedOne)
{
    ASSERT_TRUE(registerBoth());
    keys(true, true); // accepted at t0
    keys(false, true);
    advance(30ms);
    keys(true, true); // 30 ms: dropped silently
    EXPECT_FALSE(manager.isPressed());
    keys(false, true); // its release is nothing either
    advance(20ms);
    keys(true, true); // exactly 50 ms after t0: accepted
    EXPECT_TRUE(manager.isPressed());
    keys(false, false); // releases are never debounced
    EXPECT_EQ(calls, (std::vector<std::string>{"down", "up", "down", "up"}));
    EXPECT_EQ(log.lines().count(kPressLine), 2);
}

TEST_F(HotkeyTest, SafetyReleaseThenThePhysicalReleaseDoesNothing)
{
    ASSERT_TRUE(registerBoth());
    keys(true, true);
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"down", "up"}));
    EXPECT_FALSE(manager.isPressed());
    EXPECT_TRUE(log.contains(HotkeyManager::safetyTimeoutMessage(kFast.maxPressDuration)));
    EXPECT_EQ(log.lines().count(kReleaseLine), 0);

    keys(true, false); // the late physical release
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(log.lines().count(kReleaseLine), 0);

    // Still held after a forced release: the next event with both held is a new press.
    advance(100ms);
    keys(true, true);
    EXPECT_EQ(calls.back(), "down");
}

TEST_F(HotkeyTest, CommandPressAndReleaseGoThroughTheSameDebounceAndSafetyRelease)
{
    // `vesper press` / `vesper release`: no key event, the same rules.
    ASSERT_TRUE(registerBoth());
    manager.press();
    QCoreApplication::processEvents();
    EXPECT_TRUE(manager.isPressed());
    manager.press(); // a repeated press while held is nothing
    manager.release();
    QCoreApplication::processEvents();
    advance(30ms);
    manager.press(); // too soon after the last accepted press
    QCoreApplication::processEvents();
    EXPECT_FALSE(manager.isPressed());
    manager.release(); // a release without a press is nothing
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, (std::vector<std::string>{"down", "up"}));

    // A press whose release never comes is released after the maximum.
    advance(100ms);
    manager.press();
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 4; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"down", "up", "down", "up"}));
    EXPECT_TRUE(log.contains(HotkeyManager::safetyTimeoutMessage(kFast.maxPressDuration)));
}

TEST_F(HotkeyTest, RegisterAgainReplacesTheSourceAndCallbacks)
{
    int oldDowns = 0;
    ASSERT_TRUE(manager.registerHotkey([&] { ++oldDowns; }, {}));
    keys(true, true);
    ASSERT_EQ(oldDowns, 1);
    EXPECT_TRUE(manager.isPressed());

    ASSERT_TRUE(registerBoth());
    EXPECT_EQ(record->starts, 2);
    EXPECT_EQ(record->stops, 1);
    EXPECT_TRUE(record->active);
    EXPECT_TRUE(manager.healthCheckActive());
    // The press under way survives: its release reaches the new callbacks.
    EXPECT_TRUE(manager.isPressed());
    EXPECT_TRUE(manager.safetyTimerActive());
    EXPECT_TRUE(calls.empty());

    advance(100ms);
    keys(false, true);
    keys(true, true);
    EXPECT_EQ(oldDowns, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"up", "down"}));
}

TEST_F(HotkeyTest, StopWhilePressedClearsWithoutACallback)
{
    ASSERT_TRUE(registerBoth());
    keys(true, true);
    ASSERT_TRUE(manager.safetyTimerActive());
    manager.stop();
    EXPECT_FALSE(manager.isPressed());
    EXPECT_FALSE(manager.isRegistered());
    EXPECT_FALSE(manager.safetyTimerActive());
    EXPECT_FALSE(manager.healthCheckActive());
    EXPECT_FALSE(record->active);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, (std::vector<std::string>{"down"}));
    EXPECT_EQ(log.lines().count(kReleaseLine), 0);
}

TEST_F(HotkeyTest, ToggleModeTracksReleasesWithoutACallback)
{
    int downs = 0;
    ASSERT_TRUE(manager.registerHotkey([&] { ++downs; }, {}));
    keys(true, true);
    keys(true, false);
    advance(100ms);
    keys(true, true);
    EXPECT_EQ(downs, 2);
    EXPECT_TRUE(manager.isPressed());
    EXPECT_EQ(log.lines().count(kReleaseLine), 1);
}

TEST_F(HotkeyTest, RefusedSourceIsReportedAndNotRetried)
{
    record->refuse = true;
    EXPECT_FALSE(registerBoth());
    EXPECT_FALSE(manager.isRegistered());
    EXPECT_FALSE(manager.healthCheckActive());
    EXPECT_TRUE(log.contains(QStringLiteral(
        "ERREUR Hotkey: écoute du raccourci Alt + Super impossible (écouteur de test)")));
}

TEST_F(HotkeyTest, LostSourceIsRestoredOnNoticeAndByTheHealthCheck)
{
    ASSERT_TRUE(registerBoth());
    record->enabled = false;
    record->callbacks.disabled();
    EXPECT_EQ(record->enables, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Hotkey: écouteur de test désactivé — réactivation")));

    // A loss without notice: the periodic check finds and restores it.
    record->enabled = false;
    ASSERT_TRUE(waitUntil([&] { return record->enables == 2; }));
    EXPECT_TRUE(record->enabled);
    const QString healthCheck =
        QStringLiteral("Hotkey: Health check — écouteur de test désactivé, réactivation");
    EXPECT_TRUE(log.contains(healthCheck));
    EXPECT_EQ(log.lines().count(healthCheck), 1);
}

// `vesper toggle`: a dictation it starts runs until the next toggle, however
// long; the safety release is for keys whose release may be lost.
TEST_F(HotkeyTest, TogglePressHasNoSafetyReleaseAndEndsAtTheNextToggle)
{
    ASSERT_TRUE(registerBoth());
    manager.toggle();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, (std::vector<std::string>{"down"}));
    EXPECT_TRUE(manager.isTogglePress());
    EXPECT_FALSE(manager.safetyTimerActive());

    // Well past the maximum press: still held, nothing logged.
    QElapsedTimer waited;
    waited.start();
    waitUntil([&] { return waited.elapsed() > 3 * kFast.maxPressDuration.count(); });
    EXPECT_TRUE(manager.isPressed());
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_FALSE(log.contains(HotkeyManager::safetyTimeoutMessage(kFast.maxPressDuration)));

    // A new registration (a permission granted meanwhile) keeps it so.
    ASSERT_TRUE(registerBoth());
    EXPECT_TRUE(manager.isTogglePress());
    EXPECT_FALSE(manager.safetyTimerActive());

    manager.toggle();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, (std::vector<std::string>{"down", "up"}));
    EXPECT_FALSE(manager.isPressed());

    // A press by keys or `press` still has its safety release, and toggle is its release.
    advance(100ms);
    manager.press();
    QCoreApplication::processEvents();
    EXPECT_TRUE(manager.safetyTimerActive());
    EXPECT_FALSE(manager.isTogglePress());
    manager.toggle();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, (std::vector<std::string>{"down", "up", "down", "up"}));
    EXPECT_FALSE(manager.safetyTimerActive());
}

TEST_F(HotkeyTest, DroppedTogglePressCallsNothingAndTheNextToggleStartsAgain)
{
    ASSERT_TRUE(registerBoth());
    manager.toggle();
    QCoreApplication::processEvents();
    manager.dropTogglePress(); // its dictation was cancelled elsewhere
    EXPECT_FALSE(manager.isPressed());
    advance(100ms);
    manager.toggle();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, (std::vector<std::string>{"down", "down"}));

    // A key press is not the toggle's to drop.
    manager.toggle();
    QCoreApplication::processEvents();
    advance(100ms);
    keys(true, true);
    manager.dropTogglePress();
    EXPECT_TRUE(manager.isPressed());
    EXPECT_TRUE(manager.safetyTimerActive());
}

// A back end the desktop answers later: the registration is logged when it
// binds; one it refuses hands over to the next; the failure line is written
// only when a back end was asked and none serves.
TEST(HotkeyFallback, BackEndsAnsweringLaterAreFollowedInOrder)
{
    // With none serving, the failure names the candidates.
    const QString tapFailed = QStringLiteral(
        "ERREUR Hotkey: écoute du raccourci Alt + Super impossible (portail, suivant)");
    const QString registered = kRegisteredLine;
    auto portal = std::make_shared<FakeSource::Record>();
    auto next = std::make_shared<FakeSource::Record>();
    bool nextAllowed = true;
    const auto make = [](std::shared_ptr<FakeSource::Record> record) {
        return [record] { return std::make_unique<FakeSource>(record); };
    };
    const auto manager = [&] {
        std::vector<FallbackHotkeySource::Candidate> candidates{
            {QStringLiteral("portail"), make(portal), {}},
            {QStringLiteral("suivant"), make(next), [&] { return nextAllowed; }}};
        return std::make_unique<HotkeyManager>(
            std::make_unique<FallbackHotkeySource>(std::move(candidates)),
            HotkeyTimings{0ms, 30s, 10s});
    };
    const auto reg = [](HotkeyManager &m) { return m.registerHotkey([] {}, [] {}); };

    {
        // Bound after the registration returned.
        test::RecordingLog log;
        portal->asksDesktop = true;
        auto m = manager();
        ASSERT_TRUE(reg(*m));
        EXPECT_FALSE(log.contains(registered));
        EXPECT_FALSE(m->healthCheckActive());
        FakeSource::settle(*portal, true);
        EXPECT_TRUE(log.contains(registered));
        EXPECT_TRUE(m->healthCheckActive());
        EXPECT_EQ(next->starts, 0);
    }
    {
        // Refused later: the next one serves, and nothing failed for the user.
        test::RecordingLog log;
        auto m = manager();
        ASSERT_TRUE(reg(*m));
        FakeSource::settle(*portal, false);
        EXPECT_EQ(next->starts, 1);
        EXPECT_TRUE(log.contains(QStringLiteral("Hotkey: portail indisponible, essai du suivant")));
        EXPECT_TRUE(log.contains(QStringLiteral("Hotkey: raccourci par suivant")));
        EXPECT_TRUE(log.contains(registered));
        EXPECT_FALSE(log.contains(tapFailed));
    }
    {
        // Refused later with nothing after it: the failure is told then.
        test::RecordingLog log;
        nextAllowed = false;
        auto m = manager();
        ASSERT_TRUE(reg(*m));
        EXPECT_FALSE(log.contains(tapFailed));
        FakeSource::settle(*portal, false);
        EXPECT_TRUE(log.contains(tapFailed));
        EXPECT_FALSE(m->isRegistered());
    }
    {
        // No back end usable at all (the control commands serve): no back
        // end failed, so none is reported.
        test::RecordingLog log;
        std::vector<FallbackHotkeySource::Candidate> none{
            {QStringLiteral("lecture directe du clavier"), make(next), [] { return false; }}};
        HotkeyManager m(std::make_unique<FallbackHotkeySource>(std::move(none)));
        EXPECT_FALSE(reg(m));
        EXPECT_FALSE(log.contains(tapFailed));
        EXPECT_TRUE(log.contains(QStringLiteral(
            "Hotkey: aucun moyen de lire le raccourci ; lier « vesper press » / « vesper release » "
            "dans le compositeur")));
    }
}

// `vesper toggle` ends whatever listens (a press under way ends by its
// release) and starts a dictation when idle; in toggle mode it is the toggle
// hotkey's press.
TEST(ToggleCommand, EndsWhateverListensAndStartsWhenIdle)
{
    using enum ToggleCommand;
    const AppState listening = AppState::listening(0.4f);
    const AppState processing = AppState::processing();
    const AppState shown = AppState::success(QStringLiteral("x"), OutputMode::Auto);
    const AppState error = AppState::error(VesperError::NoTextDetected);
    struct Case {
        DictationMode mode;
        bool pressed;
        AppState state;
        ToggleCommand expected;
    };
    const Case cases[] = {
        {DictationMode::PushToTalk, false, AppState::idle(), HotkeyToggle},
        {DictationMode::PushToTalk, true, listening, HotkeyToggle},
        {DictationMode::PushToTalk, false, listening, EndSession}, // tray, test button
        {DictationMode::PushToTalk, true, processing, HotkeyToggle},
        {DictationMode::PushToTalk, false, processing, Nothing},
        {DictationMode::PushToTalk, false, shown, Nothing},
        {DictationMode::PushToTalk, false, error, Nothing},
        {DictationMode::Toggle, false, AppState::idle(), PressAndRelease},
        {DictationMode::Toggle, false, listening, PressAndRelease},
        {DictationMode::Toggle, true, processing, PressAndRelease},
    };
    for (const Case &c : cases)
        EXPECT_EQ(toggleCommandFor(c.mode, c.pressed, c.state), c.expected)
            << c.state.debugDescription().toStdString() << " pressed " << c.pressed;
}
