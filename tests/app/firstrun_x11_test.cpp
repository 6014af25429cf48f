// The real vesper program on the test's Xvfb, with a private session bus that
// starts the real accessibility bus: a first start (no settings file) opens
// the settings window at "Premiers pas", a second start does not; a screen
// reader walking the window over AT-SPI finds a name for every control and
// can press them.
#include "store/dictationhistory.h"
#include "support/testenv.h"
#include "trayhost.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using namespace vesper;
using namespace vesper::test;

namespace {

// Marker vesper prints on standard output at the end of its launch; launch() polls the accumulated
// output until it appears. kFirstStart is printed only by a start that finds no settings file, and
// kOpened shows that the settings window was asked for.
const QString kLaunched = QStringLiteral("AppDelegate: Démarrage terminé");
const QString kFirstStart = QStringLiteral("AppDelegate: Premier démarrage");
const QString kOpened = QStringLiteral("openSettings() appelé");
// Milliseconds; the bound for most waits here and for each blocking D-Bus call made through AtSpi.
constexpr int kWait = 30000;

/// The roles of what a user acts on, as AT-SPI names them.
const std::set<QString> kControlRoles{
    QStringLiteral("push button"),  QStringLiteral("toggle button"), QStringLiteral("check box"),
    QStringLiteral("radio button"), QStringLiteral("combo box"),     QStringLiteral("link"),
    QStringLiteral("slider"),       QStringLiteral("spin button"),   QStringLiteral("list item"),
    QStringLiteral("menu item"),    QStringLiteral("entry"),         QStringLiteral("switch")};

/// One object of the accessibility tree.
struct Node {
    // Bus name of the application that owns the object; with path it addresses every AT-SPI call
    // made on the object.
    QString service;
    QString path;
};

/// A screen reader's view of the desktop: the accessibility bus the private
/// session bus starts, read with plain AT-SPI calls.
class AtSpi
{
public:
    // Asks the private session bus for the accessibility bus's address through
    // org.a11y.Bus.GetAddress, then opens a second connection to that address. On an error reply
    // or an empty address m_bus stays null and connected() is false; every other method goes
    // through call(), which dereferences m_bus, so use them only after connected() holds.
    explicit AtSpi(const QString &sessionAddress)
    {
        // A named connection, so the destructor can drop it by the same name.
        QDBusConnection session =
            QDBusConnection::connectToBus(sessionAddress, QStringLiteral("firstrun-session"));
        const QDBusMessage reply =
            session.call(QDBusMessage::createMethodCall(
                             QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                             QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                         QDBus::Block, kWait);
        // An error reply leaves m_address empty, which skips the second connection below.
        if (reply.type() == QDBusMessage::ReplyMessage)
            m_address = reply.arguments().value(0).toString();
        if (!m_address.isEmpty())
            m_bus = std::make_unique<QDBusConnection>(
                QDBusConnection::connectToBus(m_address, QStringLiteral("firstrun-a11y")));
    }
    // Destroys the owned connection object first, then releases both names, so a later AtSpi in
    // the same process can connect again under them.
    ~AtSpi()
    {
        m_bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("firstrun-a11y"));
        QDBusConnection::disconnectFromBus(QStringLiteral("firstrun-session"));
    }
    bool connected() const { return m_bus && m_bus->isConnected(); }

    // The registry's root object; its children are the applications on the bus, and each
    // application's children are its top-level windows, the order settingsFrame() relies on.
    static Node root()
    {
        return {QStringLiteral("org.a11y.atspi.Registry"),
                QStringLiteral("/org/a11y/atspi/accessible/root")};
    }

    // GetChildren answers with one array of (bus name, object path) structures, read here in the
    // order given. An error or an empty reply gives an empty list, which makes that node a leaf in
    // walk().
    QList<Node> children(const Node &node) const
    {
        QList<Node> found;
        const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Accessible"),
                                        QStringLiteral("GetChildren"), {});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return found;
        const auto array = reply.arguments().constFirst().value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            QString service;
            QDBusObjectPath path;
            array.beginStructure();
            array >> service >> path;
            array.endStructure();
            found.append({service, path.path()});
        }
        array.endArray();
        return found;
    }
    // The role as a string such as "push button", compared against kControlRoles; an error reply
    // has no arguments, so value(0) yields an empty string.
    QString role(const Node &node) const
    {
        const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Accessible"),
                                        QStringLiteral("GetRoleName"), {});
        return reply.arguments().value(0).toString();
    }
    // Read as the Accessible interface's Name property through Properties.Get. The reply wraps the
    // string in a D-Bus variant, so it is unwrapped twice; an error gives an empty name, which the
    // control check reports as missing.
    QString name(const Node &node) const
    {
        const QDBusMessage reply =
            call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
    }
    /// Where the object is, in its window's coordinates.
    QRect extents(const Node &node) const
    {
        // The unsigned argument 1 selects the coordinate type. The reply is one (x, y, width,
        // height) structure of ints; an error gives a null QRect, whose isValid() is false, so the
        // card wait keeps polling.
        const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Component"),
                                        QStringLiteral("GetExtents"), {1u});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        const auto box = reply.arguments().constFirst().value<QDBusArgument>();
        int x = 0, y = 0, w = 0, h = 0;
        box.beginStructure();
        box >> x >> y >> w >> h;
        box.endStructure();
        return QRect(x, y, w, h);
    }
    /// The object's first action (a button's press), as a screen reader does it.
    bool press(const Node &node) const
    {
        // Performs action index 0. It is true only when the reply is not an error and its first
        // boolean says the action was done.
        const QDBusMessage reply =
            call(node, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    }

private:
    // Blocks for up to kWait on the accessibility connection and returns the reply or error
    // message as is; callers check its type or read defaulted arguments.
    QDBusMessage call(const Node &node, const QString &interface, const QString &method,
                      const QVariantList &args) const
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(node.service, node.path, interface, method);
        message.setArguments(args);
        return m_bus->call(message, QDBus::Block, kWait);
    }

    // Empty until GetAddress answers; m_bus then owns the connection opened to it.
    QString m_address;
    std::unique_ptr<QDBusConnection> m_bus;
};

/// One object met in a walk, with where it sits (its ancestors' names).
struct Seen {
    Node node;
    QString role;
    QString name;
    // Names of the ancestors joined by " > ", unnamed ancestors skipped; shown in the list of
    // controls without a name.
    QString where;
};

// Each test gets its own temporary home, so the settings and history files start absent, and its
// own session bus daemon, on which vesper and AtSpi meet and which starts the accessibility bus.
class FirstRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(QFileInfo::exists(program())) << qPrintable(program());
        ASSERT_TRUE(home.isValid());
        // --print-address=1 writes the new bus's address on file descriptor 1; SetUp waits for
        // that first line and keeps it in m_address.
        m_bus = spawnChild(QStringLiteral("dbus-daemon"),
                           {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
        ASSERT_TRUE(m_bus->waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return m_bus->canReadLine(); }, kWait));
        m_address = QString::fromUtf8(m_bus->readLine().trimmed());
    }
    // Ends vesper before its session bus, so vesper does not lose its bus while still running.
    void TearDown() override
    {
        stop();
        if (m_bus) {
            m_bus->terminate();
            m_bus->waitForFinished(5000);
        }
    }

    static QString program() { return QStringLiteral(VESPER_BINARY_DIR "/bin/vesper"); }
    // Where vesper's settings land under the test home; its absence before a launch is what makes
    // that launch a first start.
    QString settingsFile() const
    {
        return home.path() + QStringLiteral("/.config/Vesper/Vesper.conf");
    }

    /// Starts vesper with this test's home, bus and display, accessibility
    /// on, no sound server; waits for the end of its launch.
    void launch()
    {
        // Overrides on top of the shared environment: the private session bus, so vesper registers
        // on the accessibility bus it starts; Qt's Linux accessibility forced on; and NO_AT_BRIDGE
        // removed, so it cannot switch the bridge off.
        QProcessEnvironment env = vesperEnvironment(home.path(), FirstStart::NotYet);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.remove(QStringLiteral("NO_AT_BRIDGE"));
        // Cleared so the second launch's checks see only the second run's lines.
        output.clear();
        vesper = spawnChild(program(), {}, env);
        ASSERT_TRUE(vesper->waitForStarted(10000));
        // Stops on the marker or on the process ending; the assert after it tells a crashed start
        // from a finished launch.
        ASSERT_TRUE(waitUntil(
            [&] {
                output += QString::fromUtf8(vesper->readAllStandardOutput());
                return output.contains(kLaunched) || vesper->state() == QProcess::NotRunning;
            },
            60000))
            << qPrintable(output);
        ASSERT_TRUE(output.contains(kLaunched)) << qPrintable(output);
    }
    // Terminates, waits 10 s, kills if still running, then resets the pointer so TearDown and a
    // following launch() see no process.
    void stop()
    {
        if (vesper && vesper->state() != QProcess::NotRunning) {
            vesper->terminate();
            if (!vesper->waitForFinished(10000))
                vesper->kill();
            vesper->waitForFinished(5000);
        }
        vesper.reset();
    }

    /// The settings window (580 × 720 at most, the overlay is 260 × 260), mapped.
    static bool settingsWindowShows()
    {
        for (const XWindow &w : windowsOfClass(QStringLiteral("Vesper"))) {
            // The thresholds lie between the overlay and the settings window: a 260 × 260 overlay
            // fails on width, a 580 × 720 settings window passes both, and it must also be mapped.
            if (w.geometry.width() >= 560 && w.geometry.height() >= 600 && isViewable(w.id))
                return true;
        }
        return false;
    }

    /// Every object under `from`, depth first (a bound on the count keeps a
    /// broken tree from looping).
    static QList<Seen> walk(const AtSpi &atspi, const Node &from, const QString &where = {})
    {
        // An explicit stack instead of recursion. Children are pushed last to first, so takeLast()
        // pops the first child next and the list comes out in document order; each node costs
        // three blocking calls.
        QList<Seen> seen;
        QList<std::pair<Node, QString>> stack{{from, where}};
        // With 5000 entries reached the walk stops, even with nodes left on the stack.
        while (!stack.isEmpty() && seen.size() < 5000) {
            const auto [node, at] = stack.takeLast();
            const Seen one{node, atspi.role(node), atspi.name(node), at};
            seen.append(one);
            // For example, a root named "Vesper" under an empty path gives "Vesper", its child
            // "Général" gives "Vesper > Général", and an unnamed node passes its parent's path on
            // unchanged.
            const QString here = one.name.isEmpty() ? at
                                 : at.isEmpty()     ? one.name
                                                    : at + QStringLiteral(" > ") + one.name;
            const QList<Node> children = atspi.children(node);
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.append({*it, here});
        }
        return seen;
    }

    /// The settings window's frame: the one holding "Premiers pas".
    static std::optional<Node> settingsFrame(const AtSpi &atspi)
    {
        // Walks every window of every application and returns the first whose subtree has an
        // object named exactly "Premiers pas"; nullopt while the window is not on the bus yet, so
        // the test polls it.
        for (const Node &application : atspi.children(AtSpi::root())) {
            for (const Node &frame : atspi.children(application)) {
                for (const Seen &s : walk(atspi, frame)) {
                    if (s.name == QLatin1String("Premiers pas"))
                        return frame;
                }
            }
        }
        return std::nullopt;
    }

    // The first match in walk order. The pointer points into `all`, so reassigning that list, as
    // the history step does, invalidates pointers taken before.
    static const Seen *named(const QList<Seen> &all, const QString &name)
    {
        for (const Seen &s : all) {
            if (s.name == name)
                return &s;
        }
        return nullptr;
    }

    // A fresh directory for each test under the shared test home, its XXXXXX filled in by
    // QTemporaryDir and removed with the fixture.
    QTemporaryDir home{testHome() + QStringLiteral("/vesper-XXXXXX")};
    std::unique_ptr<QProcess> m_bus;
    QString m_address;
    std::unique_ptr<QProcess> vesper;
    QString output;
};

} // namespace

TEST_F(FirstRun, FirstStartOpensTheSettingsAtPremiersPasAndTheNextDoesNot)
{
    // Precondition of the first half: the home is new, so this start must be a first start.
    ASSERT_FALSE(QFileInfo::exists(settingsFile()));
    launch();
    // A failed ASSERT inside launch() only returns from launch(), so the test stops here itself.
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(output.contains(kFirstStart)) << qPrintable(output);
    EXPECT_TRUE(waitUntil(&settingsWindowShows, kWait)) << "no settings window on screen";
    EXPECT_TRUE(QFileInfo::exists(settingsFile())) << "the first start leaves no settings file";
    // Stopped before relaunching, so the second start runs as its own instance over the settings
    // file the first one left.
    stop();

    launch();
    ASSERT_FALSE(HasFatalFailure());
    // The settings file now exists, so the start must neither report a first start nor ask for the
    // window, and no window shows right after launch.
    EXPECT_FALSE(output.contains(kFirstStart)) << qPrintable(output);
    EXPECT_FALSE(output.contains(kOpened)) << qPrintable(output);
    EXPECT_FALSE(settingsWindowShows());
}

// A screen reader's walk of the window: every control has a name; the
// history's rows, shown by pressing its button through AT-SPI, too; and
// "Premiers pas" dismissed through AT-SPI stays dismissed.
TEST_F(FirstRun, EveryControlOfTheWindowHasANameForScreenReaders)
{
    // A dictation in the history, for its row.
    const QString historyFile = home.path() + QStringLiteral("/.local/share/Vesper/history.json");
    // Written before the launch, so vesper finds this dictation in its history when it starts.
    DictationHistory(historyFile)
        .add(QStringLiteral("un"), QStringLiteral("Première dictée."), QStringLiteral("fr-FR"),
             1.0);
    launch();
    ASSERT_FALSE(HasFatalFailure());
    // Reaches the accessibility bus through the same session bus vesper uses.
    AtSpi atspi(m_address);
    ASSERT_TRUE(atspi.connected()) << "no accessibility bus";

    std::optional<Node> frame;
    // The assignment inside the predicate keeps the frame found on the successful poll.
    ASSERT_TRUE(waitUntil([&] { return (frame = settingsFrame(atspi)).has_value(); }, kWait))
        << "no window with \"Premiers pas\" on the accessibility bus";

    // Counts every object with a control role through `controls` and returns "role in where" for
    // each one whose name is empty or only whitespace.
    const auto controlsWithoutName = [&](const QList<Seen> &all, int *controls) {
        QStringList missing;
        for (const Seen &s : all) {
            if (!kControlRoles.count(s.role))
                continue;
            ++*controls;
            if (s.name.trimmed().isEmpty())
                missing << s.role + QStringLiteral(" in ") + s.where;
        }
        return missing;
    };
    QList<Seen> all = walk(atspi, *frame);
    // The window opened scrolled to the card: it sits at the top.
    const Seen *card = named(all, QStringLiteral("Premiers pas"));
    ASSERT_NE(card, nullptr);
    QRect cardBox;
    // Polls because the scroll may land after the window appears; the card's top must be 0 to 40
    // in window coordinates, so 12 passes and 350 fails.
    EXPECT_TRUE(waitUntil(
        [&] {
            cardBox = atspi.extents(card->node);
            return cardBox.isValid() && cardBox.top() >= 0 && cardBox.top() <= 40;
        },
        kWait))
        << "the card is at y " << cardBox.top();
    int controls = 0;
    QStringList missing = controlsWithoutName(all, &controls);
    EXPECT_TRUE(missing.isEmpty()) << "controls without a name:\n"
                                   << qPrintable(missing.join(QLatin1Char('\n')));
    // A floor of 30 controls keeps a walk that found little from passing the name check trivially.
    EXPECT_GE(controls, 30) << "the walk found too few controls";
    for (const char *name :
         {"Mode", "Langue", "Sortie", "Lancer au démarrage", "Lire le clavier directement",
          "Tester le micro et le modèle", "Couleur primaire", "Couleur secondaire",
          "Style organique", "Couleurs prédéfinies 1", "Afficher l'historique",
          "Masquer « Premiers pas »"}) {
        const Seen *s = named(all, QString::fromUtf8(name));
        // Each label must exist and belong to an object with a control role.
        EXPECT_TRUE(s && kControlRoles.count(s->role)) << name << " is not a named control";
    }

    // The history's button pressed as a screen reader does: its rows come, named.
    const Seen *toggle = named(all, QStringLiteral("Afficher l'historique"));
    ASSERT_NE(toggle, nullptr);
    ASSERT_TRUE(atspi.press(toggle->node));
    // Walks the tree again until the button's label becomes "Masquer l'historique", the sign the
    // press took effect; `all` then holds the new tree the later lookups use.
    ASSERT_TRUE(waitUntil(
        [&] {
            all = walk(atspi, *frame);
            return named(all, QStringLiteral("Masquer l'historique")) != nullptr;
        },
        kWait));
    // The row's name is the dictation text written to the history before launch.
    const Seen *row = named(all, QStringLiteral("Première dictée."));
    ASSERT_NE(row, nullptr) << "the history's row is not on the accessibility bus";
    EXPECT_TRUE(kControlRoles.count(row->role)) << qPrintable(row->role);
    // Reset, since controlsWithoutName() adds to the count it is given.
    controls = 0;
    missing = controlsWithoutName(all, &controls);
    EXPECT_TRUE(missing.isEmpty()) << "controls without a name:\n"
                                   << qPrintable(missing.join(QLatin1Char('\n')));

    // Dismissed, "Premiers pas" goes and is stored as dismissed.
    const Seen *dismiss = named(all, QStringLiteral("Masquer « Premiers pas »"));
    ASSERT_NE(dismiss, nullptr);
    // Pressing the dismiss control through AT-SPI must store the flag on disk.
    ASSERT_TRUE(atspi.press(dismiss->node));
    EXPECT_TRUE(waitUntil(
        [&] {
            // A new QSettings on each poll reads the file as it is now.
            return QSettings(settingsFile(), QSettings::IniFormat)
                .value(QStringLiteral("firstRunDismissed"))
                .toBool();
        },
        kWait));
}
