// One Vesper per user, with the real program on the test's Xvfb: a second
// start exits 0 and the first shows its settings window; after a kill -9 of
// the first, a new start runs normally; another user cannot reach the socket.
#include "support/testenv.h"
#include "trayhost.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace vesper::test;

namespace {

// Printed on standard output at the end of a launch; a start that hands over to a running instance
// must not print it.
const QString kLaunched = QStringLiteral("AppDelegate: Démarrage terminé");

// Each test gets its own temporary home and the shared environment built from it, so the
// instance's lock and socket live in a private runtime folder.
class OneInstance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(program())) << qPrintable(program());
        ASSERT_TRUE(home.isValid());
        env = vesperEnvironment(home.path());
    }

    void TearDown() override
    {
        // std::ref lets one loop go over both owned processes without copying the unique_ptrs;
        // each process still running is killed and reaped.
        for (auto &p : {std::ref(first), std::ref(next)}) {
            if (p.get() && p.get()->state() != QProcess::NotRunning) {
                p.get()->kill();
                p.get()->waitForFinished(5000);
            }
        }
    }

    static QString program() { return QStringLiteral(VESPER_BINARY_DIR "/bin/vesper"); }
    QString runtimeDir() const { return home.path() + QStringLiteral("/run"); }
    QString socketPath() const { return runtimeDir() + QStringLiteral("/vesper.socket"); }

    /// Starts vesper and waits for the end of its launch.
    std::unique_ptr<QProcess> launch(QString *output)
    {
        auto p = spawnChild(program(), {}, env);
        EXPECT_TRUE(p->waitForStarted(10000));
        EXPECT_TRUE(waitUntil(
            [&] {
                *output += QString::fromUtf8(p->readAllStandardOutput());
                return output->contains(kLaunched) || p->state() == QProcess::NotRunning;
            },
            60000));
        EXPECT_TRUE(output->contains(kLaunched)) << qPrintable(*output);
        return p;
    }

    // Here the settings window must have exactly 580 × 720 and be mapped.
    static bool settingsWindowShows()
    {
        for (const XWindow &w : windowsOfClass(QStringLiteral("Vesper")))
            if (w.geometry.size() == QSize(580, 720) && isViewable(w.id))
                return true;
        return false;
    }

    QTemporaryDir home{testHome() + QStringLiteral("/one-XXXXXX")};
    QProcessEnvironment env;
    std::unique_ptr<QProcess> first;
    std::unique_ptr<QProcess> next;
    QString firstOutput;
    QString nextOutput;
};

TEST_F(OneInstance, SecondStartShowsTheFirstsSettingsAndExitsZero)
{
    first = launch(&firstOutput);
    // Before any second start the first instance shows no settings window.
    ASSERT_FALSE(settingsWindowShows());

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program(), {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
    // The second start hands over and exits without a launch of its own, so its output lacks the
    // launch marker.
    EXPECT_FALSE(QString::fromUtf8(second.readAllStandardOutput()).contains(kLaunched));

    // The window comes from the first process, which keeps running.
    EXPECT_TRUE(waitUntil(settingsWindowShows, 20000)) << "the first instance showed no settings";
    EXPECT_EQ(first->state(), QProcess::Running);

    // The file commands are not affected by the running instance.
    QProcess version;
    version.setProcessEnvironment(env);
    version.start(program(), {QStringLiteral("--version")});
    ASSERT_TRUE(version.waitForFinished(10000));
    EXPECT_EQ(version.exitCode(), 0);
    EXPECT_TRUE(version.readAllStandardOutput().startsWith("vesper "));
}

// The control commands go to the running instance, which logs them and then acts as if the hotkey
// were pressed or released.
TEST_F(OneInstance, ControlCommandsActInTheRunningInstanceAsTheHotkeyDoes)
{
    first = launch(&firstOutput);
    // Runs one command as a separate process with the same environment and expects exit status 0.
    const auto run = [&](const char *command) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program(), {QLatin1String(command)});
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << command << ": " << p.readAllStandardError().constData();
    };
    // Appends the first instance's new output and waits up to 20 s for the line; since firstOutput
    // only grows, a line logged earlier still matches.
    const auto logged = [&](const QString &line) {
        return waitUntil(
            [&] {
                firstOutput += QString::fromUtf8(first->readAllStandardOutput());
                return firstOutput.contains(line);
            },
            20000);
    };
    run("press");
    EXPECT_TRUE(logged(QStringLiteral("Commande: press\n")));
    EXPECT_TRUE(logged(QStringLiteral("Hotkey: Alt + Super PRESSÉ"))) << qPrintable(firstOutput);
    EXPECT_TRUE(logged(QStringLiteral("Action: Démarrage Session"))) << qPrintable(firstOutput);
    run("release");
    EXPECT_TRUE(logged(QStringLiteral("Hotkey: Alt + Super RELÂCHÉ"))) << qPrintable(firstOutput);
    EXPECT_TRUE(logged(QStringLiteral("Action: Fin Session"))) << qPrintable(firstOutput);
    // The history is empty in this fresh home, so paste-last logs that there is nothing to paste.
    run("cancel");
    EXPECT_TRUE(logged(QStringLiteral("Commande: cancel"))) << qPrintable(firstOutput);
    run("paste-last");
    EXPECT_TRUE(logged(QStringLiteral("Commande: paste-last"))) << qPrintable(firstOutput);
    EXPECT_TRUE(logged(QStringLiteral("Coller la dernière dictée: historique vide")))
        << qPrintable(firstOutput);
    EXPECT_EQ(first->state(), QProcess::Running);
}

// No instance is started; doctor reports the X11 back ends on its own and, with no sound server,
// exits with status 1.
TEST_F(OneInstance, DoctorNamesTheX11BackEndsWithoutARunningInstance)
{
    QProcess doctor;
    doctor.setProcessEnvironment(env);
    doctor.start(program(), {QStringLiteral("doctor")});
    ASSERT_TRUE(doctor.waitForFinished(30000));
    const QString report = QString::fromUtf8(doctor.readAllStandardOutput());
    EXPECT_TRUE(report.contains(QStringLiteral("Session : type x11"))) << qPrintable(report);
    EXPECT_TRUE(report.contains(QStringLiteral("raccourci : xinput2"))) << qPrintable(report);
    EXPECT_TRUE(report.contains(QStringLiteral("collage : xtest"))) << qPrintable(report);
    EXPECT_TRUE(report.contains(QStringLiteral("presse-papier : toolkit"))) << qPrintable(report);
    // No sound server here: said, with its fix, and the status says something is missing.
    EXPECT_TRUE(report.contains(QStringLiteral("pactl info"))) << qPrintable(report);
    EXPECT_EQ(doctor.exitCode(), 1);
}

TEST_F(OneInstance, AKilledInstanceDoesNotBlockTheNext)
{
    // SIGKILL gives vesper no chance to clean up, so its lock and socket stay in the runtime
    // folder.
    first = launch(&firstOutput);
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(10000));
    // A kill -9 leaves both behind: the next start sees the lock's process
    // gone and takes both over.
    ASSERT_TRUE(QFileInfo::exists(runtimeDir() + QStringLiteral("/vesper.lock")));
    ASSERT_TRUE(QFileInfo::exists(socketPath()));

    // The new start must take over the stale lock and socket and run normally.
    next = launch(&nextOutput);
    EXPECT_EQ(next->state(), QProcess::Running);

    // And it answers the next start in turn.
    QProcess third;
    third.setProcessEnvironment(env);
    third.start(program(), {});
    ASSERT_TRUE(third.waitForFinished(30000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_TRUE(waitUntil(settingsWindowShows, 20000));
}

TEST_F(OneInstance, AnotherUserCannotConnect)
{
    // Running the client as another user needs root, for setpriv.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    first = launch(&firstOutput);
    ASSERT_TRUE(QFileInfo::exists(socketPath()));

    // The same client, as this user and as "nobody".
    const QString client = QStringLiteral(
        "import socket, sys\n"
        "s = socket.socket(socket.AF_UNIX)\n"
        "try:\n"
        "    s.connect(sys.argv[1]); s.sendall(b'show\\n'); print(s.recv(64).decode().strip())\n"
        "except OSError as e:\n"
        "    print('refused', e.errno)\n");
    // The given prefix runs before the interpreter: empty runs python3 directly, while the setpriv
    // prefix runs it as nobody. takeFirst() splits the program from its arguments.
    const auto run = [&](QStringList command) {
        // Debian's own interpreter: one another user can run.
        command += {QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), client, socketPath()};
        QProcess p;
        p.start(command.takeFirst(), command);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
    };
    // As the instance's own user, the socket answers "ok".
    EXPECT_EQ(run({}), QStringLiteral("ok"));
    const QString asNobody =
        run({QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
             QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")});
    // As nobody, the connection is refused.
    EXPECT_TRUE(asNobody.startsWith(QStringLiteral("refused"))) << qPrintable(asNobody);
}

} // namespace
