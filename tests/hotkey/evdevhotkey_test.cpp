// The input-device back end: its chord logic on recorded event streams fed
// through the keyboards interface, and what the discovery of a device folder
// tells the user. Real keyboards cannot be opened in the test environment.
#include "hotkey/evdevhotkeysource.h"
#include "hotkey/hotkeymanager.h"
#include "support/recordinglog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using namespace vesper;
using namespace std::chrono_literals;

namespace {

/// Keyboards whose events the test plays back.
class RecordedKeyboards : public InputKeyboards
{
public:
    struct State {
        std::map<int, std::vector<int>> plugged; ///< keyboard → keys held when opened
        Events events;
        bool open = false;
        int opens = 0;
    };
    explicit RecordedKeyboards(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }
    bool open(Events events) override
    {
        ++m_state->opens;
        m_state->events = std::move(events);
        m_state->open = !m_state->plugged.empty();
        for (const auto &[id, held] : m_state->plugged)
            m_state->events.added(id, held);
        return m_state->open;
    }
    void close() override
    {
        m_state->open = false;
        m_state->events = {};
    }
    int count() const override { return static_cast<int>(m_state->plugged.size()); }
    QString problem() const override
    {
        return m_state->plugged.empty() ? QStringLiteral("aucun clavier") : QString();
    }

private:
    std::shared_ptr<State> m_state;
};

/// One recorded step: key down/up on a keyboard, a keyboard plugged in or removed.
struct Step {
    enum Kind { Down, Up, Plug, Unplug } kind;
    int code = 0;
    int keyboard = 1;
};
Step dn(int code, int keyboard = 1)
{
    return {Step::Down, code, keyboard};
}
Step up(int code, int keyboard = 1)
{
    return {Step::Up, code, keyboard};
}
Step plug(int keyboard)
{
    return {Step::Plug, 0, keyboard};
}
Step unplug(int keyboard)
{
    return {Step::Unplug, 0, keyboard};
}

void play(RecordedKeyboards::State &state, const Step &step)
{
    const InputKeyboards::Events events = state.events;
    switch (step.kind) {
    case Step::Down:
    case Step::Up:
        events.key(step.keyboard, step.code, step.kind == Step::Down);
        break;
    case Step::Plug:
        state.plugged[step.keyboard] = {};
        events.added(step.keyboard, {});
        break;
    case Step::Unplug:
        state.plugged.erase(step.keyboard);
        events.removed(step.keyboard);
        break;
    }
}

} // namespace

TEST(EvdevHotkey, RecordedStreamsMakeOnePressAndOneRelease)
{
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::string reports; ///< chordChanged calls: P held, R released, D disabled
    };
    const Case cases[] = {
        {"Alt then Super",
         {dn(KEY_LEFTALT), dn(KEY_LEFTMETA), up(KEY_LEFTMETA), up(KEY_LEFTALT)},
         "PR"},
        {"Super then Alt, Alt let go first",
         {dn(KEY_LEFTMETA), dn(KEY_LEFTALT), up(KEY_LEFTALT), up(KEY_LEFTMETA)},
         "PR"},
        {"right Alt and right Super",
         {dn(KEY_RIGHTALT), dn(KEY_RIGHTMETA), up(KEY_RIGHTALT)},
         "PR"},
        {"typing with Alt alone never presses",
         {dn(KEY_LEFTALT), dn(KEY_TAB), up(KEY_TAB), up(KEY_LEFTALT)},
         ""},
        {"Alt on the first keyboard, Super on a second plugged in later",
         {plug(2), dn(KEY_LEFTALT, 1), dn(KEY_LEFTMETA, 2), up(KEY_LEFTALT, 1)},
         "PR"},
        {"the keyboard holding the chord is removed: released, the other stays",
         {plug(2), dn(KEY_LEFTALT), dn(KEY_LEFTMETA), unplug(1), dn(KEY_LEFTALT, 2),
          dn(KEY_LEFTMETA, 2)},
         "PRP"},
        {"the last keyboard removed while held: released, then disabled",
         {dn(KEY_LEFTALT), dn(KEY_LEFTMETA), unplug(1)},
         "PRD"},
    };
    for (const Case &c : cases) {
        auto state = std::make_shared<RecordedKeyboards::State>();
        state->plugged[1] = {};
        EvdevHotkeySource source(std::make_unique<RecordedKeyboards>(state));
        std::string reports;
        ASSERT_TRUE(source.start(
            HotkeyChord::defaultChord(),
            {[&](bool held) { reports += held ? 'P' : 'R'; }, [&] { reports += 'D'; }, {}, {}}))
            << c.name;
        for (const Step &step : c.steps)
            play(*state, step);
        QCoreApplication::processEvents(); // the loss is told from the event loop
        EXPECT_EQ(reports, c.reports) << c.name;
        EXPECT_EQ(source.isEnabled(), !state->plugged.empty()) << c.name;
    }
}

TEST(EvdevHotkey, KeysHeldAtStartAreTheStartingState)
{
    auto state = std::make_shared<RecordedKeyboards::State>();
    state->plugged[1] = {KEY_LEFTALT, KEY_LEFTMETA, KEY_A};
    EvdevHotkeySource source(std::make_unique<RecordedKeyboards>(state));
    std::string reports;
    ASSERT_TRUE(source.start(HotkeyChord::defaultChord(),
                             {[&](bool held) { reports += held ? 'P' : 'R'; }, {}, {}, {}}));
    EXPECT_EQ(reports, ""); // the chord held at start is not a press
    play(*state, up(KEY_LEFTALT));
    play(*state, up(KEY_LEFTMETA));
    EXPECT_EQ(reports, "R"); // a release HotkeyManager ignores: it saw no press
    play(*state, dn(KEY_LEFTMETA));
    play(*state, dn(KEY_LEFTALT));
    EXPECT_EQ(reports, "RP");
}

TEST(EvdevHotkey, NoKeyboardRefusesTheStartWithTheReason)
{
    auto state = std::make_shared<RecordedKeyboards::State>();
    EvdevHotkeySource source(std::make_unique<RecordedKeyboards>(state));
    test::RecordingLog log;
    EXPECT_FALSE(source.start(HotkeyChord::defaultChord(), {[](bool) {}, {}, {}, {}}));
    EXPECT_FALSE(source.isEnabled());
    EXPECT_TRUE(log.contains(QStringLiteral("Hotkey: aucun clavier")));
}

TEST(EvdevHotkey, AllKeyboardsGoneThenPluggedAgainIsRestoredByTheHealthCheck)
{
    auto state = std::make_shared<RecordedKeyboards::State>();
    state->plugged[1] = {};
    test::RecordingLog log;
    HotkeyManager manager(
        std::make_unique<EvdevHotkeySource>(std::make_unique<RecordedKeyboards>(state)),
        {0ms, 30s, 20ms});
    int downs = 0, ups = 0;
    ASSERT_TRUE(manager.registerHotkey([&] { ++downs; }, [&] { ++ups; }));
    play(*state, dn(KEY_LEFTALT));
    play(*state, dn(KEY_LEFTMETA));
    play(*state, unplug(1)); // released, disabled; re-opening finds nothing yet
    QCoreApplication::processEvents();
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(ups, 1);
    const int opensBefore = state->opens;

    state->plugged[3] = {};
    QElapsedTimer t;
    t.start();
    while (state->opens == opensBefore || !state->open) {
        ASSERT_LT(t.elapsed(), 5000) << "the health check did not open the keyboards again";
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Hotkey: Health check — lecteur des claviers (/dev/input) désactivé, réactivation")));
    play(*state, dn(KEY_RIGHTMETA, 3));
    play(*state, dn(KEY_RIGHTALT, 3));
    QCoreApplication::processEvents();
    EXPECT_EQ(downs, 2);
}

TEST(EvdevDiscovery, MessagesForWhatTheScanFound)
{
    const QString folder = QStringLiteral("/dev/input");
    const InputGroupMembership outside{true, false, false};
    const InputGroupMembership joinedNotLoggedIn{true, false, true};
    const InputGroupMembership member{true, true, true};
    const InputGroupMembership noGroup{false, false, false};
    struct Case {
        InputDeviceScan scan;
        InputGroupMembership group;
        const char *contains; ///< empty: no problem
    };
    const Case cases[] = {
        {{true, 3, 0, 1}, outside, ""},
        {{false, 0, 0, 0}, outside, "Aucun périphérique d'entrée dans /dev/input"},
        {{true, 0, 0, 0}, member, "Aucun périphérique d'entrée"},
        {{true, 4, 4, 0},
         outside,
         "votre compte n'est pas dans le groupe « input ». Pour le rejoindre : sudo usermod -aG "
         "input $USER, puis fermez la session et rouvrez-la."},
        {{true, 4, 4, 0}, joinedNotLoggedIn, "cette session ne l'a pas encore"},
        {{true, 4, 4, 0}, member, "restent illisibles pour le groupe « input »"},
        {{true, 4, 4, 0}, noGroup, "pas de groupe « input »"},
        {{true, 2, 0, 0}, outside, "aucun périphérique n'a de touches de lettres"},
    };
    for (const Case &c : cases) {
        const QString message = inputDeviceProblem(c.scan, c.group, folder);
        const QString expected = QString::fromUtf8(c.contains);
        if (expected.isEmpty())
            EXPECT_TRUE(message.isEmpty()) << message.toStdString();
        else
            EXPECT_TRUE(message.contains(expected)) << message.toStdString();
    }
}

TEST(EvdevDiscovery, ScansAFolderOfFakeDeviceNodes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Listed by anyone, as /dev/input is.
    ASSERT_TRUE(QFile::setPermissions(
        dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                        QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    const auto touch = [&](const QString &name, QFile::Permissions permissions) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not an input device");
        file.close();
        ASSERT_TRUE(file.setPermissions(permissions));
    };

    EXPECT_FALSE(EvdevKeyboards(dir.filePath(QStringLiteral("absent"))).rescan().folderExists);

    EvdevKeyboards keyboards(dir.path());
    InputDeviceScan scan = keyboards.rescan();
    EXPECT_TRUE(scan.folderExists);
    EXPECT_EQ(scan.eventNodes, 0);

    touch(QStringLiteral("event0"), QFile::ReadOwner | QFile::WriteOwner);
    touch(QStringLiteral("mouse0"), QFile::ReadOwner); // not an event node: not looked at
    scan = keyboards.rescan();
    EXPECT_EQ(scan.eventNodes, 1);
    EXPECT_EQ(scan.permissionDenied, 0);
    EXPECT_EQ(scan.keyboards, 0); // readable, but not a device
    EXPECT_TRUE(keyboards.problem().contains(QStringLiteral("touches de lettres")));

    // Unreadable nodes, seen as an ordinary user would see them (root reads anything).
    touch(QStringLiteral("event1"), {});
    touch(QStringLiteral("event2"), {});
    const uid_t nobody = 65534;
    const bool dropped = geteuid() == 0;
    if (dropped) {
        setfsgid(nobody);
        setfsuid(nobody);
    }
    scan = keyboards.rescan();
    if (dropped) {
        setfsuid(0);
        setfsgid(0);
    }
    EXPECT_EQ(scan.eventNodes, 3);
    EXPECT_EQ(scan.permissionDenied, dropped ? 3 : 2); // event0 is the owner's only
    EXPECT_EQ(scan.keyboards, 0);
    EXPECT_FALSE(keyboards.problem().isEmpty());
    EXPECT_FALSE(keyboards.open({}));
}
