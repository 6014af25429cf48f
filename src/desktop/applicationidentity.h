#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

namespace vesper {

using namespace std::chrono_literals;

/// The id the desktop knows Vesper by: the name of its desktop file
/// (share/applications/app.vesper.Vesper.desktop) and its AppStream id.
inline const QString kApplicationId = QStringLiteral("app.vesper.Vesper");
/// How long the portal's requests wait for the identity before they go
/// without it (the user's systemd does not answer).
inline constexpr std::chrono::milliseconds kApplicationIdentityTimeout = 5s;

/// The application id the desktop portal reads from the name of the systemd
/// unit a host application runs in, named as launchers name them:
/// "app-<id>-<n>.scope", "app-<launcher>-<id>-<n>.scope",
/// "app-<id>@<n>.service" (the session's autostart); "\x2d" stands for "-".
/// Empty when the name carries none (an id has at least two dots).
QString applicationIdOfUnit(const QString &unit);

/// The user unit of a process, from the text of its /proc/<pid>/cgroup: the
/// first service or scope below the user's manager (user@<uid>.service) on
/// the systemd hierarchy (cgroup v2's line, else v1's name=systemd). Empty
/// outside the user's manager (a login session's scope, no systemd).
QString userUnitOfCgroup(const QByteArray &procCgroup);

/// The scope a launcher starts for process `pid`: "app-app.vesper.Vesper-<pid>.scope".
QString applicationScopeName(qint64 pid);

/// Makes the desktop portal know this process as app.vesper.Vesper, as it
/// knows applications started from the desktop's launchers: by the host
/// application registry (xdg-desktop-portal 1.19.4 and later) where the
/// portal offers it, else by the systemd user scope the process runs in —
/// when it is not already in a unit named after the id (started from a
/// launcher, or by the session's autostart), it asks the user's systemd to
/// move it into one. The portal reads the id once per bus connection, at the
/// first request, so the portal's requests (PortalClient) wait until this
/// is settled. A missing user systemd or registry is logged, not an error:
/// the portal then knows no id, as before. Main thread; nothing blocks.
class ApplicationIdentity : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Registered,    ///< the portal's registry took the id
        AlreadyInUnit, ///< the process already ran in a unit named after it
        ScopeStarted,  ///< the user's systemd moved the process into its scope
        Unknown        ///< neither: the portal knows no id for this process
    };
    Q_ENUM(Outcome)

    /// On `bus` for process `pid`, whose /proc/<pid>/cgroup `readCgroup`
    /// returns (this process's when empty).
    ApplicationIdentity(QDBusConnection bus, qint64 pid,
                        std::function<QByteArray()> readCgroup = {},
                        std::chrono::milliseconds timeout = kApplicationIdentityTimeout,
                        QObject *parent = nullptr);
    ~ApplicationIdentity() override;

    /// Begins; `settled` tells the outcome (possibly before this returns
    /// when there is nothing to ask).
    void start();
    bool isSettled() const { return m_settled; }
    Outcome outcome() const { return m_outcome; }

    /// This process's identity, once: the first call starts it on `bus`;
    /// later calls do nothing.
    static void establish(QDBusConnection bus);
    /// Runs `then` once this process's identity is settled: at once when it
    /// is, or when establish() was never called; else from the event loop,
    /// unless `context` is gone by then.
    static void whenSettled(QObject *context, std::function<void()> then);

Q_SIGNALS:
    void settled(vesper::ApplicationIdentity::Outcome outcome);

private Q_SLOTS:
    void onJobRemoved(uint id, const QDBusObjectPath &job, const QString &unit,
                      const QString &result);

private:
    void moveIntoScope();
    void jobDone(const QString &result);
    void finish(Outcome outcome, const QString &logLine);

    QDBusConnection m_bus;
    qint64 m_pid;
    std::function<QByteArray()> m_readCgroup;
    QTimer m_deadline;
    QString m_scope;
    QString m_job;
    /// Jobs that ended before StartTransientUnit's answer named ours.
    QHash<QString, QString> m_endedJobs;
    bool m_watchingJobs = false;
    bool m_settled = false;
    Outcome m_outcome = Outcome::Unknown;
};

} // namespace vesper
