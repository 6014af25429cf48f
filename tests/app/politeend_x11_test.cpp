// How the real vesper program ends on a signal, on the test's Xvfb under a
// window manager: SIGTERM, SIGINT and SIGHUP end it as the tray's "Quitter"
// does — status 0, the lock and the socket gone from the runtime folder —
// and a paste under way finishes first, with the user's clipboard back as
// another X client reads it, byte for byte, once vesper is gone (the
// desktop's clipboard manager keeps it, as on a desktop that runs one).
#include "output/lineprogram.h"
#include "output/pastetargetprocess.h"
#include "store/dictationhistory.h"
#include "support/testenv.h"
#include "support/x11windowmanager.h"
#include "trayhost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <csignal>

using namespace vesper;
using namespace vesper::test;

namespace {

const QString kLaunched = QStringLiteral("AppDelegate: Démarrage terminé");
const QString kEnding = QStringLiteral("Fin: Vesper se ferme");
constexpr int kWaitMs = 30000;

/// Whether a client owns the X selection `name`.
bool selectionOwned(const char *name)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const bool owned = XGetSelectionOwner(display, XInternAtom(display, name, False)) != None;
    XCloseDisplay(display);
    return owned;
}

/// The desktop's clipboard manager: Xfce's, which takes over the clipboard
/// an application holds when it ends (the CLIPBOARD_MANAGER convention). It
/// lives in a tray, and keeps its settings through xfconf on a session bus
/// of its own that can start nothing else.
class ClipboardManager
{
public:
    static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("xfce4-clipman")).isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() &&
               QFileInfo::exists(kXfconfService);
    }
    bool start()
    {
        if (!m_tray.start() || !m_dir.isValid() ||
            !QFile::copy(kXfconfService, m_dir.filePath(QStringLiteral("org.xfce.Xfconf.service"))))
            return false;
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                     "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                     "<servicedir>" +
                     m_dir.path().toUtf8() +
                     "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                     "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                     "</policy></busconfig>\n");
        config.close();
        m_bus = spawnChild(QStringLiteral("dbus-daemon"),
                           {QStringLiteral("--config-file=") + config.fileName(),
                            QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus->waitForStarted(10000) ||
            !waitUntil([&] { return m_bus->canReadLine(); }, kWaitMs))
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QString::fromUtf8(m_bus->readLine().trimmed()));
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        m_manager = std::make_unique<QProcess>();
        m_manager->setProcessEnvironment(env);
        m_manager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_manager->setStandardOutputFile(QProcess::nullDevice());
        m_manager->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_manager->start(QStringLiteral("xfce4-clipman"), {});
        return m_manager->waitForStarted(10000) &&
               waitUntil([] { return selectionOwned("CLIPBOARD_MANAGER"); }, kWaitMs);
    }
    ~ClipboardManager()
    {
        for (auto *process : {m_manager.get(), m_bus.get()}) {
            if (!process)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
        }
    }

private:
    static inline const QString kXfconfService =
        QStringLiteral("/usr/share/dbus-1/services/org.xfce.Xfconf.service");
    TrayHost m_tray;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_manager;
};

class PoliteEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!X11WindowManager::available())
            return;
        s_windowManager = new X11WindowManager;
        if (!s_windowManager->start()) {
            delete s_windowManager;
            s_windowManager = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_windowManager;
        s_windowManager = nullptr;
    }

    void SetUp() override
    {
        if (!X11WindowManager::available())
            GTEST_SKIP() << "openbox is not installed";
        ASSERT_TRUE(s_windowManager) << "openbox did not start";
        ASSERT_TRUE(QFileInfo::exists(program())) << qPrintable(program());
        ASSERT_TRUE(home.isValid());
        env = vesperEnvironment(home.path());
    }

    void TearDown() override
    {
        if (vesper && vesper->state() != QProcess::NotRunning) {
            vesper->kill();
            vesper->waitForFinished(5000);
        }
    }

    static QString program() { return QStringLiteral(VESPER_BINARY_DIR "/bin/vesper"); }
    QString runtimeFile(const char *name) const
    {
        return home.path() + QStringLiteral("/run/") + QLatin1String(name);
    }

    /// Starts vesper and waits for the end of its launch.
    void launch()
    {
        vesper = spawnChild(program(), {}, env);
        ASSERT_TRUE(vesper->waitForStarted(10000));
        ASSERT_TRUE(waitUntil(
            [&] {
                output += QString::fromUtf8(vesper->readAllStandardOutput());
                return output.contains(kLaunched) || vesper->state() == QProcess::NotRunning;
            },
            60000))
            << qPrintable(output);
        ASSERT_TRUE(output.contains(kLaunched)) << qPrintable(output);
        ASSERT_TRUE(QFileInfo::exists(runtimeFile("vesper.lock")));
        ASSERT_TRUE(QFileInfo::exists(runtimeFile("vesper.socket")));
    }

    /// Sends `signalNumber` and waits for the end: its exit code, -1 when
    /// it crashed, was killed or did not end.
    int endWith(int signalNumber)
    {
        ::kill(static_cast<pid_t>(vesper->processId()), signalNumber);
        if (!waitUntil([&] { return vesper->state() == QProcess::NotRunning; }, kWaitMs))
            return -1;
        output += QString::fromUtf8(vesper->readAllStandardOutput());
        return vesper->exitStatus() == QProcess::NormalExit ? vesper->exitCode() : -1;
    }

    /// Nothing of the instance left in the runtime folder.
    void expectNothingLeft()
    {
        EXPECT_FALSE(QFileInfo::exists(runtimeFile("vesper.lock")));
        EXPECT_FALSE(QFileInfo::exists(runtimeFile("vesper.socket")));
    }

    static inline X11WindowManager *s_windowManager = nullptr;
    QTemporaryDir home{testHome() + QStringLiteral("/end-XXXXXX")};
    QProcessEnvironment env;
    std::unique_ptr<QProcess> vesper;
    QString output;
};

TEST_F(PoliteEnd, EachSignalEndsAnIdleVesperWithStatusZeroAndNothingLeft)
{
    for (const auto &[signalNumber, name] :
         {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"},
          std::pair{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        output.clear();
        launch();
        EXPECT_EQ(endWith(signalNumber), 0) << qPrintable(output);
        EXPECT_TRUE(output.contains(QStringLiteral("Fin: demandée (%1)").arg(QLatin1String(name))))
            << qPrintable(output);
        EXPECT_TRUE(output.contains(kEnding)) << qPrintable(output);
        expectNothingLeft();
    }
}

struct PasteRow {
    const char *name;
    const char *target; ///< the mode of the GTK target program
    bool reads;         ///< the target reads the text, 1 s after the key
};

TEST_F(PoliteEnd, ASigtermInTheMiddleOfAPasteGivesTheUsersClipboardBack)
{
    if (!ClipboardManager::available())
        GTEST_SKIP() << "xfce4-clipman is not installed";
    ClipboardManager manager;
    ASSERT_TRUE(manager.start()) << "xfce4-clipman did not take CLIPBOARD_MANAGER";
    // The application that owns the user's clipboard, and reads it back.
    PasteTarget owner;
    ASSERT_TRUE(owner.start());

    const PasteRow rows[] = {
        {"a window that never reads", "button", false},
        {"a GTK entry that reads while the end waits", "slow", true},
    };
    for (const PasteRow &row : rows) {
        SCOPED_TRACE(row.name);
        output.clear();
        const QList<QByteArray> owned = owner.ask("own3", "owned");
        ASSERT_FALSE(owned.isEmpty());
        const std::map<QByteArray, QByteArray> old{
            {"text/plain", "ancien texte"},
            {"text/html", "<b>ancien</b> texte"},
            {"image/png", QByteArray::fromHex(owned.last().mid(6))}};
        ASSERT_EQ(owner.clipboard(), old);

        // The last dictation, which `vesper paste-last` pastes again.
        const QString dictation = QStringLiteral("Dictée « %1 » à finir.").arg(row.target);
        const QString history = home.path() + QStringLiteral("/.local/share/Vesper/history.json");
        QDir().mkpath(QFileInfo(history).absolutePath());
        QFile file(history);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(historyfile::encode(
            {DictationEntry(dictation, dictation, QStringLiteral("fr-FR"), 1.0)}));
        file.close();
        launch();

        LineProgram target;
        ASSERT_TRUE(target.start(QStringLiteral(VESPER_GTK_TARGET), {QLatin1String(row.target)}));
        ASSERT_TRUE(target.waitFor("ready"));

        // Once the command is answered, vesper serves the dictation on the
        // clipboard and the paste is under way.
        QProcess pasteLast;
        pasteLast.setProcessEnvironment(env);
        pasteLast.start(program(), {QStringLiteral("paste-last")});
        ASSERT_TRUE(pasteLast.waitForFinished(kWaitMs));
        ASSERT_EQ(pasteLast.exitCode(), 0) << pasteLast.readAllStandardError().constData();
        EXPECT_EQ(endWith(SIGTERM), 0) << qPrintable(output);
        expectNothingLeft();

        // The target that read got the whole dictation; one that did not, nothing.
        if (row.reads) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return target.text() == dictation; }, kWaitMs))
                << "the field holds " << qPrintable(target.text());
        }
        // Every format of the user's clipboard is back with its bytes (the
        // toolkit that served them again may name the picture once more).
        const auto after = owner.clipboard();
        for (const auto &[format, bytes] : old) {
            const auto back = after.find(format);
            EXPECT_TRUE(back != after.end() && back->second == bytes)
                << format.constData() << " did not come back as it was";
        }
        EXPECT_TRUE(output.contains(QStringLiteral("Fin: demandée (SIGTERM)")))
            << qPrintable(output);
        EXPECT_TRUE(output.contains(kEnding)) << qPrintable(output);
    }
}

} // namespace
