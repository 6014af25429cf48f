/*
 * Runs a user's systemd manager as the compositor's user on that compositor's session bus, so
 * tests can start programs in transient user units. start() needs root: it makes a cgroup per
 * systemd hierarchy, hands it to the user, launches kLaunchScript through unshare and polls until
 * org.freedesktop.systemd1 is owned. run() and runAsUser() then run commands as that user. stop(),
 * also run by the destructor and on each failure, kills the manager and whatever remains in the
 * cgroups, then removes them.
 */
#include "support/usersystemd.h"

#include "support/waylandcompositor.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace vesper::test {

namespace {

// start() waits up to 20 s for the manager, stop() gives each wait 5 s, and a runAsUser() command
// gets 15 s.
constexpr int kStartTimeoutMs = 20000;
constexpr int kStopTimeoutMs = 5000;
constexpr int kCallTimeoutMs = 15000;

QString systemdBinary()
{
    // The first of the two locations that is executable, or empty when neither is.
    for (const char *path : {"/usr/lib/systemd/systemd", "/lib/systemd/systemd"}) {
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    }
    return {};
}

/// The roots of the hierarchies systemd keeps its units in: cgroup v2's, or
/// a hybrid set-up's unified one and its legacy name=systemd one.
QStringList cgroupRoots()
{
    // cgroup.controllers at the top exists only under cgroup v2, whose single tree is used;
    // otherwise each hybrid hierarchy that has a cgroup.procs is used.
    if (QFileInfo::exists(QStringLiteral("/sys/fs/cgroup/cgroup.controllers")))
        return {QStringLiteral("/sys/fs/cgroup")};
    QStringList roots;
    for (const char *root : {"/sys/fs/cgroup/unified", "/sys/fs/cgroup/systemd"}) {
        if (QFileInfo::exists(QString::fromLatin1(root) + QStringLiteral("/cgroup.procs")))
            roots << QString::fromLatin1(root);
    }
    return roots;
}

// Runs as root in a mount namespace of its own: moves itself into the
// delegated cgroups, makes /run/systemd/system, and becomes the user's
// systemd. Everything it uses comes as arguments, never inside the text.
const char kLaunchScript[] = R"(set -e
uid=$1; gid=$2; runtime=$3; bus=$4; systemd=$5
shift 5
for procs in "$@"; do echo $$ > "$procs"; done
mkdir -p /run/systemd
mount -t tmpfs -o mode=0755 tmpfs /run/systemd
mkdir /run/systemd/system
exec setpriv --reuid="$uid" --regid="$gid" --init-groups --pdeathsig=KILL \
  env -i HOME="$runtime" XDG_RUNTIME_DIR="$runtime" PATH=/usr/local/bin:/usr/bin:/bin \
  DBUS_SESSION_BUS_ADDRESS="$bus" "$systemd" --user --unit=dbus.service
)";

} // namespace

UserSystemd::~UserSystemd()
{
    stop();
}

// Checks, in order: root, systemd, the four tools, a mounted hierarchy, then that a probe slice
// named after this pid can be made and removed in each root. Returns the first failure, or empty.
QString UserSystemd::unavailableReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("only root can delegate a cgroup to the user's systemd");
    if (systemdBinary().isEmpty())
        return QStringLiteral("systemd is not installed");
    for (const char *tool : {"unshare", "setpriv", "systemd-run", "dbus-send"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
    }
    const QStringList roots = cgroupRoots();
    if (roots.isEmpty())
        return QStringLiteral("no systemd cgroup hierarchy is mounted");
    for (const QString &root : roots) {
        const QString probe = root + QStringLiteral("/vesper_probe_%1.slice").arg(::getpid());
        if (!QDir().mkdir(probe))
            return QStringLiteral("cgroups under %1 cannot be made here").arg(root);
        QDir().rmdir(probe);
    }
    return {};
}

// peek() copies up to 64 KiB (1 << 16) of the merged output without consuming it, so the error
// shows what the script printed.
bool UserSystemd::fail(const QString &message)
{
    m_error = message;
    if (m_process)
        m_error += QStringLiteral("\n") + QString::fromLocal8Bit(m_process->peek(1 << 16));
    stop();
    return false;
}

bool UserSystemd::start(WaylandCompositor &compositor)
{
    m_compositor = &compositor;
    if (const QString why = unavailableReason(); !why.isEmpty())
        return fail(why);
    const QString bus = compositor.busAddress();
    if (bus.isEmpty())
        return fail(QStringLiteral("the compositor has no session bus"));

    // What logind and the system's systemd make at login: a cgroup the
    // user's systemd owns.
    const QString manager = QStringLiteral("vesper_test_%1.slice/user@%2.service")
                                .arg(::getpid())
                                .arg(compositor.userId());
    QStringList procs;
    for (const QString &root : cgroupRoots()) {
        const QString dir = root + QLatin1Char('/') + manager;
        if (!QDir().mkpath(dir))
            return fail(QStringLiteral("cannot make the cgroup ") + dir);
        m_cgroups << root + QLatin1Char('/') + manager.section(QLatin1Char('/'), 0, 0);
        // The folder and each file directly in it go to the user, so the manager, running as that
        // user, can write them and make child cgroups.
        for (const QString &path : QStringList{dir} + QDir(dir).entryList(QDir::Files)) {
            const QString file = path == dir ? dir : dir + QLatin1Char('/') + path;
            if (::chown(QFile::encodeName(file).constData(), compositor.userId(),
                        compositor.groupId()) != 0)
                return fail(QStringLiteral("cannot hand %1 to the user").arg(file));
        }
        // Each cgroup.procs path becomes a trailing script argument. The script writes its own pid
        // into each before exec, so the manager starts inside these cgroups.
        procs << dir + QStringLiteral("/cgroup.procs");
    }

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    // After -c and the script text, "usersystemd" becomes $0 and the next five values $1 to $5.
    // After shift 5, the cgroup.procs paths are "$@".
    QStringList args{QStringLiteral("--mount"),
                     QStringLiteral("--propagation"),
                     QStringLiteral("private"),
                     QStringLiteral("--"),
                     QStringLiteral("/bin/sh"),
                     QStringLiteral("-c"),
                     QString::fromLatin1(kLaunchScript),
                     QStringLiteral("usersystemd"),
                     QString::number(compositor.userId()),
                     QString::number(compositor.groupId()),
                     compositor.runtimeDir(),
                     bus,
                     systemdBinary()};
    args << procs;
    m_process->start(QStringLiteral("unshare"), args);
    if (!m_process->waitForStarted(5000))
        return fail(QStringLiteral("unshare did not start"));

    // Returns true early if the script has exited; the state check below tells that apart from a
    // manager that answers.
    const bool up = QTest::qWaitFor(
        [&] {
            if (m_process->state() == QProcess::NotRunning)
                return true;
            const QByteArray answer =
                runAsUser(QStringLiteral("dbus-send"),
                          {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                           QStringLiteral("--dest=org.freedesktop.DBus"),
                           QStringLiteral("/org/freedesktop/DBus"),
                           QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                           QStringLiteral("string:org.freedesktop.systemd1")});
            return answer.contains("boolean true");
        },
        kStartTimeoutMs);
    if (!up || m_process->state() == QProcess::NotRunning)
        return fail(QStringLiteral("the user's systemd never took its name on the bus"));
    return true;
}

void UserSystemd::stop()
{
    if (m_process) {
        const qint64 pid = m_process->processId();
        // SIGTERM first, SIGKILL only if the process has not ended within 5 s.
        if (pid > 0 && m_process->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            if (!m_process->waitForFinished(kStopTimeoutMs)) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                m_process->waitForFinished(kStopTimeoutMs);
            }
        }
        m_process.reset();
    }
    // Whatever is left in the delegated cgroups goes, then the cgroups.
    for (const QString &top : std::as_const(m_cgroups)) {
        QStringList dirs{top};
        QDirIterator it(top, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            dirs << it.next();
        for (const QString &dir : dirs) {
            QFile procs(dir + QStringLiteral("/cgroup.procs"));
            if (procs.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : procs.readAll().split('\n')) {
                    if (const int pid = line.trimmed().toInt(); pid > 0)
                        ::kill(pid, SIGKILL);
                }
            }
        }
        // Deepest first: a cgroup goes once its children and processes have.
        std::sort(dirs.begin(), dirs.end(),
                  [](const QString &a, const QString &b) { return a.size() > b.size(); });
        // rmdir fails while a cgroup still has processes or children, so removal is retried for up
        // to 5 s while killed processes exit; a leftover is only warned about.
        const bool removed = QTest::qWaitFor(
            [&] {
                bool all = true;
                for (const QString &dir : dirs) {
                    if (QFileInfo::exists(dir) && !QDir().rmdir(dir))
                        all = false;
                }
                return all;
            },
            kStopTimeoutMs);
        if (!removed)
            qWarning("UserSystemd: cgroups left under %s", qPrintable(top));
    }
    m_cgroups.clear();
}

// Starts program in a transient user unit through systemd-run as the user. --pipe ties its output
// to the returned process, --collect unloads the unit even after failure, and each env entry
// becomes a --setenv. Returns null until start() has been called.
std::unique_ptr<QProcess> UserSystemd::run(const QString &unit, const QString &program,
                                           const QStringList &args, const QStringList &env)
{
    if (!m_compositor)
        return nullptr;
    QStringList command{
        QStringLiteral("--user"), QStringLiteral("--unit"),  unit,
        QStringLiteral("--pipe"), QStringLiteral("--quiet"), QStringLiteral("--collect")};
    for (const QString &variable : env)
        command << QStringLiteral("--setenv=") + variable;
    command << QStringLiteral("--") << program << args;
    QProcessEnvironment bus;
    bus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_compositor->busAddress());
    auto process = m_compositor->runAsUser(
        QStandardPaths::findExecutable(QStringLiteral("systemd-run")), command, bus);
    if (process)
        process->setProcessChannelMode(QProcess::MergedChannels);
    return process;
}

// Runs one command as the user and waits up to 15 s, killing it and returning empty on timeout. ok
// is true only on a normal exit with code 0; the result is standard output.
QByteArray UserSystemd::runAsUser(const QString &program, const QStringList &args, bool *ok)
{
    if (ok)
        *ok = false;
    if (!m_compositor)
        return {};
    QProcessEnvironment bus;
    bus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_compositor->busAddress());
    auto process = m_compositor->runAsUser(QStandardPaths::findExecutable(program), args, bus);
    if (!process)
        return {};
    const bool finished =
        QTest::qWaitFor([&] { return process->state() == QProcess::NotRunning; }, kCallTimeoutMs);
    if (!finished) {
        process->kill();
        process->waitForFinished(kStopTimeoutMs);
        return {};
    }
    if (ok)
        *ok = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    return process->readAllStandardOutput();
}

} // namespace vesper::test
