/*
 * Runs a headless Wayland compositor (sway, KWin or Mutter) for a test as an unprivileged user,
 * through setpriv, and answers questions about it. start() finds or creates the user and makes a
 * runtime folder. It writes the scripts and configuration the chosen compositor needs, builds a
 * single setpriv command line (env -i with a fixed environment, optionally wrapped by a PipeWire
 * starter), hands the folder to the user and launches the command in its own process group. It
 * then polls for the socket. The accessors read files the compositor leaves in the runtime folder,
 * its captured output, or /proc. stop() kills the group and deletes the folder, and fail() calls
 * it so a half-finished start() is undone.
 */
#include "support/waylandcompositor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesper::test {

namespace {

// start() polls for the socket in 50 ms steps, so this allows up to 400 polls.
constexpr int kSocketTimeoutMs = 20000;
// Used twice in stop() (after SIGTERM, then after SIGKILL) and once in runClient() after a kill.
constexpr int kStopTimeoutMs = 3000;
constexpr int kClientTimeoutMs = 15000;

// Empty when setpriv is not on PATH; start() checks this, but runAsUser() does not.
QString setpriv()
{
    return QStandardPaths::findExecutable(QStringLiteral("setpriv"));
}

} // namespace

WaylandCompositor::~WaylandCompositor()
{
    stop();
}

// Mutter breaks out of the switch to the final return, so every path returns a value.
QString WaylandCompositor::binary(Kind kind)
{
    switch (kind) {
    case Kind::Sway:
        return QStandardPaths::findExecutable(QStringLiteral("sway"));
    case Kind::KWin:
        return QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    case Kind::Mutter:
        break;
    }
    return QStandardPaths::findExecutable(QStringLiteral("mutter"));
}

// m_error is set before stop(), which leaves it alone, so errorString() still explains the failure
// after the runtime folder has been removed. The false return lets callers write `return
// fail(...)`.
bool WaylandCompositor::fail(const QString &message)
{
    m_error = message;
    stop();
    return false;
}

bool WaylandCompositor::ensureUser()
{
    if (passwd *entry = ::getpwnam(kUser)) {
        m_uid = entry->pw_uid;
        m_gid = entry->pw_gid;
        return true;
    }
    if (::geteuid() != 0)
        return fail(QStringLiteral("the user %1 does not exist and only root can create it")
                        .arg(QLatin1String(kUser)));
    QProcess useradd;
    useradd.start(QStringLiteral("useradd"),
                  {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                   QStringLiteral("--user-group"), QStringLiteral("--shell"),
                   QStringLiteral("/usr/sbin/nologin"), QLatin1String(kUser)});
    // The exit status is ignored; success is judged by looking the user up again, so a failed or
    // timed-out useradd reports its standard error.
    useradd.waitForFinished(10000);
    passwd *entry = ::getpwnam(kUser);
    if (!entry)
        return fail(
            QStringLiteral("useradd %1 failed: %2")
                .arg(QLatin1String(kUser), QString::fromLocal8Bit(useradd.readAllStandardError())));
    m_uid = entry->pw_uid;
    m_gid = entry->pw_gid;
    return true;
}

// Walks from the path up to, but not including, "/". Any component without execute-for-others gets
// read and execute for others added, with its other mode bits (setuid, setgid, sticky included)
// kept. Example: /srv/a at 0700 becomes 0705. The walk returns false at the first stat or chmod
// failure, leaving the parents above unchanged.
bool WaylandCompositor::makeReachable(const QString &path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    while (!current.isEmpty() && current != QLatin1String("/")) {
        struct stat info {
        };
        if (::stat(QFile::encodeName(current).constData(), &info) != 0)
            return false;
        if ((info.st_mode & S_IXOTH) == 0 &&
            ::chmod(QFile::encodeName(current).constData(),
                    (info.st_mode & 07777) | S_IXOTH | S_IROTH) != 0)
            return false;
        // QFileInfo::path() drops the last component: "/srv/a" gives "/srv" and "/srv" gives "/",
        // which ends the loop.
        current = QFileInfo(current).path();
    }
    return true;
}

bool WaylandCompositor::start(Kind kind, const QString &swayConfig, bool xwayland)
{
    m_kind = kind;
    const QString program = binary(kind);
    if (program.isEmpty())
        return fail(QStringLiteral("compositor not installed"));
    if (setpriv().isEmpty())
        return fail(QStringLiteral("setpriv not installed"));
    if (!ensureUser())
        return false;

    // The runtime folder: under /tmp (reachable by the user), 0700, the user's.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vesper-wl-XXXXXX"));
    // The folder must outlive this local QTemporaryDir; stop() removes it.
    dir.setAutoRemove(false);
    if (!dir.isValid())
        return fail(QStringLiteral("no runtime folder"));
    m_runtimeDir = dir.path();
    // Mutter and KWin are told this name through their options; sway overrides it below.
    m_socketName = QStringLiteral("wayland-vesper");
    // sway and KWin tell the programs they start which X display their
    // XWayland has: one of them writes it down.
    const QString noteDisplay = m_runtimeDir + QStringLiteral("/note-display");
    if (xwayland) {
        QFile script(noteDisplay);
        if (!script.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write the display note script"));
        // Writing to x11.tmp and then renaming it means x11Display() and xauthority() never read a
        // half-written note.
        script.write(
            "#!/bin/sh\n"
            "printf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" > \"$XDG_RUNTIME_DIR/x11.tmp\"\n"
            "mv \"$XDG_RUNTIME_DIR/x11.tmp\" \"$XDG_RUNTIME_DIR/x11\"\n");
        script.close();
        QFile::setPermissions(noteDisplay, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                               QFile::ExeOther);
    }

    // setpriv switches to the user's ids and groups and kills the program if setpriv's parent
    // dies. env -i clears the inherited environment, so only the assignments listed here and below
    // reach the compositor.
    QStringList command{QStringLiteral("--reuid=%1").arg(m_uid),
                        QStringLiteral("--regid=%1").arg(m_gid),
                        QStringLiteral("--init-groups"),
                        QStringLiteral("--pdeathsig=KILL"),
                        QStringLiteral("env"),
                        QStringLiteral("-i"),
                        QStringLiteral("HOME=") + m_runtimeDir,
                        QStringLiteral("XDG_RUNTIME_DIR=") + m_runtimeDir,
                        QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin"),
                        QStringLiteral("XKB_DEFAULT_LAYOUT=") + m_layout};
    if (kind == Kind::Sway) {
        QFile config(m_runtimeDir + QStringLiteral("/sway.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write the sway configuration"));
        // The xwayland line and the exec of the note script come before the caller's text, which
        // is appended last.
        config.write(xwayland ? "xwayland force\n" : "xwayland disable\n");
        if (xwayland)
            config.write("exec " + noteDisplay.toUtf8() + "\n");
        config.write(swayConfig.toUtf8());
        config.write("\n");
        config.close();
        command << QStringLiteral("WLR_BACKENDS=headless")
                << QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1")
                << QStringLiteral("WLR_RENDERER=pixman") << QStringLiteral("WAYLAND_DISPLAY=")
                << program << QStringLiteral("-c") << config.fileName();
        // sway names its socket itself (wayland-1 in a fresh runtime folder).
        m_socketName = QStringLiteral("wayland-1");
    } else if (kind == Kind::Mutter) {
        // dbus-run-session gives the compositor a private session bus; busAddress() later finds it
        // among its children.
        command << QStringLiteral("dbus-run-session") << QStringLiteral("--") << program
                << QStringLiteral("--headless") << QStringLiteral("--wayland")
                << QStringLiteral("--virtual-monitor") << QStringLiteral("1280x720")
                << QStringLiteral("--wayland-display") << m_socketName;
    } else {
        // The binary's file capabilities are refused in containers; a copy
        // without them runs, as long as its name stays kwin_wayland.
        const QString copyDir = m_runtimeDir + QStringLiteral("/bin");
        QDir().mkpath(copyDir);
        const QString copy = copyDir + QStringLiteral("/kwin_wayland");
        if (!QFile::copy(program, copy))
            return fail(QStringLiteral("cannot copy kwin_wayland"));
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                        QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
        command << QStringLiteral("QT_QPA_PLATFORM=offscreen");
        if (xwayland)
            command << QStringLiteral("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1")
                    << QStringLiteral("KWIN_WAYLAND_NO_PERMISSION_CHECKS=1");
        command << QStringLiteral("dbus-run-session") << QStringLiteral("--") << copy
                << QStringLiteral("--virtual") << QStringLiteral("--no-lockscreen")
                << QStringLiteral("--width") << QStringLiteral("1280") << QStringLiteral("--height")
                << QStringLiteral("720") << QStringLiteral("--socket") << m_socketName;
        // KWin starts the programs named after its options once XWayland is up.
        if (xwayland)
            command << QStringLiteral("--xwayland") << noteDisplay;
    }
    // Example: without PipeWire the list is [--reuid, --regid, --init-groups, --pdeathsig, env,
    // -i, HOME=…, XDG_RUNTIME_DIR=…, PATH=…, XKB_DEFAULT_LAYOUT=…, …]. "-i" sits at 5, so the scan
    // starts at 6 and skips every entry containing '=' until it reaches the program. Inserting in
    // reverse at one index yields `sh -c '<script>' pipewire-then <program…>`, where
    // "pipewire-then" becomes $0 and the program and its arguments become "$@".
    if (m_pipeWire) {
        if (QStandardPaths::findExecutable(QStringLiteral("pipewire")).isEmpty())
            return fail(QStringLiteral("pipewire not installed"));
        // PipeWire first, in the same process group; the compositor once its
        // socket exists. After env's assignments, before the program.
        qsizetype program = command.indexOf(QStringLiteral("-i")) + 1;
        while (program < command.size() && command.at(program).contains(QLatin1Char('=')))
            ++program;
        command.insert(program, QStringLiteral("pipewire-then"));
        command.insert(
            program, QStringLiteral("pipewire & while [ ! -S \"$XDG_RUNTIME_DIR/pipewire-0\" ]; do "
                                    "sleep 0.05; done; exec \"$@\""));
        command.insert(program, QStringLiteral("-c"));
        command.insert(program, QStringLiteral("sh"));
    }
    // Done after every file is written, so the user owns the folder and its top-level entries. The
    // chown of entries is not recursive, and its result is ignored; the KWin copy inside bin/ is
    // reachable through its other-read and execute bits instead.
    const QByteArray runtime = QFile::encodeName(m_runtimeDir);
    if (::chown(runtime.constData(), m_uid, m_gid) != 0 || ::chmod(runtime.constData(), 0700) != 0)
        return fail(
            QStringLiteral("cannot hand the runtime folder to %1").arg(QLatin1String(kUser)));
    for (const QFileInfo &entry :
         QDir(m_runtimeDir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
        ::chown(QFile::encodeName(entry.absoluteFilePath()).constData(), m_uid, m_gid);

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before exec. setpgid makes setpriv, and everything it execs or spawns, a
    // group of its own that stop() signals as -pid. PR_SET_PDEATHSIG covers setpriv itself if the
    // test dies.
    m_process->setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    m_process->start(setpriv(), command);
    if (!m_process->waitForStarted(5000))
        return fail(QStringLiteral("the compositor did not start"));

    // waitForReadyRead() doubles as the 50 ms sleep. A compositor that exits early ends the wait
    // at once, with its output in the error.
    for (int waited = 0; waited < kSocketTimeoutMs; waited += 50) {
        if (QFileInfo::exists(socketPath()))
            return true;
        if (m_process->state() == QProcess::NotRunning)
            return fail(QStringLiteral("the compositor exited: ") + log());
        m_process->waitForReadyRead(50);
    }
    return fail(QStringLiteral("no compositor socket after %1 ms: ").arg(kSocketTimeoutMs) + log());
}

QString WaylandCompositor::log() const
{
    if (!m_process)
        return {};
    // peek() does not consume the output, so each call returns everything so far, up to 1 MiB.
    return QString::fromLocal8Bit(m_process->peek(1 << 20));
}

void WaylandCompositor::stop()
{
    if (m_process) {
        const qint64 pid = m_process->processId();
        if (pid > 0 && m_process->state() != QProcess::NotRunning) {
            ::kill(-static_cast<pid_t>(pid), SIGTERM);
            if (!m_process->waitForFinished(kStopTimeoutMs)) {
                ::kill(-static_cast<pid_t>(pid), SIGKILL);
                m_process->waitForFinished(kStopTimeoutMs);
            }
        }
        m_process.reset();
    }
    if (!m_runtimeDir.isEmpty()) {
        // Removes the socket, the scripts, the configuration and the KWin copy together.
        QDir(m_runtimeDir).removeRecursively();
        m_runtimeDir.clear();
    }
}

QString WaylandCompositor::x11Display() const
{
    // Prefers the note written by the script (first line is DISPLAY). Otherwise it falls back to
    // the line the compositor logs: "Using public X11 display :1" gives ":1".
    QFile noted(m_runtimeDir + QStringLiteral("/x11"));
    if (noted.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(noted.readLine().trimmed());
    static const QRegularExpression announced(QStringLiteral("Using public X11 display (:\\d+)"));
    const QRegularExpressionMatch match = announced.match(log());
    return match.hasMatch() ? match.captured(1) : QString();
}

bool WaylandCompositor::waitForX11(int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            const QString display = x11Display();
            // ":1".mid(1) is "1", so the socket checked is /tmp/.X11-unix/X1.
            return !display.isEmpty() &&
                   QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + display.mid(1));
        },
        timeoutMs);
}

QString WaylandCompositor::swaySocket() const
{
    if (m_kind != Kind::Sway || m_runtimeDir.isEmpty())
        return {};
    const QStringList sockets =
        QDir(m_runtimeDir).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
    return sockets.isEmpty() ? QString() : m_runtimeDir + QLatin1Char('/') + sockets.first();
}

QString WaylandCompositor::xauthority() const
{
    // The note's second line holds XAUTHORITY. Otherwise it looks for Mutter's hidden authority
    // file in the runtime folder.
    QFile noted(m_runtimeDir + QStringLiteral("/x11"));
    if (noted.open(QIODevice::ReadOnly)) {
        noted.readLine();
        return QString::fromLocal8Bit(noted.readLine().trimmed());
    }
    const QStringList files =
        QDir(m_runtimeDir)
            .entryList({QStringLiteral(".mutter-Xwaylandauth.*")}, QDir::Files | QDir::Hidden);
    return files.isEmpty() ? QString() : m_runtimeDir + QLatin1Char('/') + files.first();
}

QString WaylandCompositor::busAddress() const
{
    if (!m_process)
        return {};
    // dbus-run-session's children: the bus daemon and the compositor, which
    // has the bus address in its environment.
    const qint64 pid = m_process->processId();
    // setpriv and env exec onward, so this pid runs the program they start, and this file lists
    // its direct children, separated by spaces.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &child : children.readAll().split(' ')) {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(QString::fromLatin1(child.trimmed())));
        // Entries made empty by trimming (the trailing separator or newline) and processes that
        // are gone are skipped.
        if (child.trimmed().isEmpty() || !environ.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &entry : environ.readAll().split('\0')) {
            if (entry.startsWith("DBUS_SESSION_BUS_ADDRESS="))
                return QString::fromUtf8(entry.mid(25));
        }
    }
    return {};
}

QString WaylandCompositor::socketPath() const
{
    return m_runtimeDir + QLatin1Char('/') + m_socketName;
}

QProcessEnvironment WaylandCompositor::clientEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The absolute socket path lets a client running as root connect without relying on
    // XDG_RUNTIME_DIR.
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socketPath());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    // Without DISPLAY and XDG_SESSION_TYPE, toolkits cannot pick X11 over the Wayland socket.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("XDG_SESSION_TYPE"));
    return env;
}

QByteArray WaylandCompositor::runClient(const QString &program, const QStringList &args, bool *ok,
                                        const QByteArray &input) const
{
    QProcess process;
    process.setProcessEnvironment(clientEnvironment());
    process.start(program, args);
    bool finished = process.waitForStarted(5000);
    if (finished) {
        process.write(input);
        // Closing the write channel gives the client end-of-file after `input`, which may be
        // empty.
        process.closeWriteChannel();
        // qWaitFor keeps this process's event loop running while waiting, unlike a blocking
        // waitForFinished().
        finished = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; },
                                   kClientTimeoutMs);
    }
    // A client that never started or outlived kClientTimeoutMs is killed, and `ok` ends up false.
    if (!finished) {
        process.kill();
        process.waitForFinished(kStopTimeoutMs);
    }
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // Standard output is returned even on failure, so it may be partial.
    return process.readAllStandardOutput();
}

std::map<QString, QByteArray> WaylandCompositor::clipboard() const
{
    // One wl-paste lists the types, then one run per type reads its bytes. Types whose read fails
    // are left out, and a repeated type name keeps its last read.
    std::map<QString, QByteArray> formats;
    const QByteArray types =
        runClient(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")});
    for (const QByteArray &line : types.split('\n')) {
        const QString type = QString::fromUtf8(line.trimmed());
        if (type.isEmpty())
            continue;
        bool ok = false;
        const QByteArray bytes =
            runClient(QStringLiteral("wl-paste"),
                      {QStringLiteral("--no-newline"), QStringLiteral("--type"), type}, &ok);
        if (ok)
            formats[type] = bytes;
    }
    return formats;
}

std::unique_ptr<QProcess> WaylandCompositor::runAsUser(const QString &program,
                                                       const QStringList &args,
                                                       const QProcessEnvironment &extra)
{
    QProcessEnvironment env = clientEnvironment();
    env.insert(QStringLiteral("HOME"), m_runtimeDir);
    env.insert(QStringLiteral("USER"), QLatin1String(kUser));
    // `extra` is inserted last, so it overrides HOME, USER and the client variables.
    env.insert(extra);
    QStringList command{QStringLiteral("--reuid=%1").arg(m_uid),
                        QStringLiteral("--regid=%1").arg(m_gid), QStringLiteral("--init-groups"),
                        QStringLiteral("--pdeathsig=KILL"), program};
    command << args;
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process->start(setpriv(), command);
    // nullptr when the program does not start; otherwise the caller owns the running process and
    // must wait for or stop it.
    if (!process->waitForStarted(5000))
        return nullptr;
    return process;
}

} // namespace vesper::test
