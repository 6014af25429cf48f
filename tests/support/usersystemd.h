#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace vesper::test {

class WaylandCompositor;

/// The user's own systemd (`systemd --user`) for a compositor's user, on the
/// compositor's private session bus, as a desktop session has it: programs
/// started through it run in its units, it starts the scopes applications
/// ask for (StartTransientUnit), and the desktop portal reads a process's
/// unit from its cgroup.
///
/// Needs root, for what a login would have made: a cgroup delegated to the
/// user under a slice of the test's own ("user@<uid>.service", in every
/// systemd hierarchy the machine mounts), and a mount namespace of its own
/// in which /run/systemd/system exists — systemd runs as a user manager only
/// on a system booted with it. The manager starts its own bus (dbus.service:
/// it offers its interface only once that runs) and then takes its name on
/// the compositor's bus, DBUS_SESSION_BUS_ADDRESS. Stopped, everything left
/// in its cgroups is killed and the cgroups are removed.
class UserSystemd
{
public:
    UserSystemd() = default;
    ~UserSystemd();
    UserSystemd(const UserSystemd &) = delete;
    UserSystemd &operator=(const UserSystemd &) = delete;

    /// Why this machine cannot run one (not root, no systemd, no writable
    /// cgroups, no unshare); empty when it can.
    static QString unavailableReason();

    /// Starts it for `compositor`'s user on its bus and waits until it owns
    /// org.freedesktop.systemd1 there. False with errorString() on failure.
    bool start(WaylandCompositor &compositor);
    void stop();
    QString errorString() const { return m_error; }

    /// Starts `program` with `args` as a transient service of the manager
    /// ("systemd-run --user --unit <unit> --pipe"), as a launcher would, in
    /// the manager's environment plus `env`; its output comes through the
    /// returned process, which ends with it.
    std::unique_ptr<QProcess> run(const QString &unit, const QString &program,
                                  const QStringList &args, const QStringList &env);
    /// Runs `program` with `args` as the user on the bus to its end; its
    /// standard output ("" when it failed: `ok` false).
    QByteArray runAsUser(const QString &program, const QStringList &args, bool *ok = nullptr);

private:
    bool fail(const QString &message);

    WaylandCompositor *m_compositor = nullptr;
    std::unique_ptr<QProcess> m_process;
    QStringList m_cgroups; ///< the delegated folders, deepest last
    QString m_error;
};

} // namespace vesper::test
