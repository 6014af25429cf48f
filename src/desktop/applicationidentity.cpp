// How the desktop portal tells one host application from another. A sandboxed
// application carries its id in its sandbox; a host one has only the systemd
// unit its launcher started it in ("app-<id>-<n>.scope"), or, from
// xdg-desktop-portal 1.19.4 on, the id it registers itself before its first
// request. The portal reads it once per bus connection and keeps it; desktops
// key what they grant to it (KDE its shortcut group, GNOME its shortcut
// grants).
#include "desktop/applicationidentity.h"

#include "core/vesperlogger.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>

namespace vesper {

/// One property of a transient unit: (sv).
struct TransientUnitProperty {
    QString name;
    QDBusVariant value;
};
/// One auxiliary unit: (sa(sv)); none are sent.
struct TransientAuxUnit {
    QString name;
    QList<TransientUnitProperty> properties;
};

// Marshals one property as the D-Bus struct (sv); the matching >> operators are required by
// qDBusRegisterMetaType.
QDBusArgument &operator<<(QDBusArgument &argument, const TransientUnitProperty &property)
{
    argument.beginStructure();
    argument << property.name << property.value;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, TransientUnitProperty &property)
{
    argument.beginStructure();
    argument >> property.name >> property.value;
    argument.endStructure();
    return argument;
}

// Marshals an auxiliary unit as (sa(sv)), its property list going through the (sv) operator above.
QDBusArgument &operator<<(QDBusArgument &argument, const TransientAuxUnit &unit)
{
    argument.beginStructure();
    argument << unit.name << unit.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, TransientAuxUnit &unit)
{
    argument.beginStructure();
    argument >> unit.name >> unit.properties;
    argument.endStructure();
    return argument;
}

} // namespace vesper

// Declared so QVariant::fromValue and qDBusRegisterMetaType accept these types.
Q_DECLARE_METATYPE(vesper::TransientUnitProperty)
Q_DECLARE_METATYPE(vesper::TransientAuxUnit)

namespace vesper {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRegistry = QStringLiteral("org.freedesktop.host.portal.Registry");
const QString kSystemd = QStringLiteral("org.freedesktop.systemd1");
const QString kSystemdPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");

/// Errors that mean the portal has no registry (older than 1.19.4), not
/// that it refused.
bool registryAbsent(const QDBusError &error)
{
    // Any other error, such as access denied, counts as a refusal, which start() logs before
    // falling back to the scope.
    return error.type() == QDBusError::UnknownMethod ||
           error.type() == QDBusError::UnknownInterface ||
           error.type() == QDBusError::UnknownObject || error.type() == QDBusError::ServiceUnknown;
}

/// "\x2d" and the like, as systemd escapes unit names.
QString unescapeUnitName(const QString &escaped)
{
    QByteArray out;
    const QByteArray in = escaped.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Decodes each backslash, x, two hex digits into one byte, working on UTF-8 bytes:
        // "a\x2db" gives "a-b". A backslash with fewer than three characters after it, or bad hex,
        // is copied as is.
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int code = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out += static_cast<char>(code);
                i += 3;
                continue;
            }
        }
        out += in[i];
    }
    return QString::fromUtf8(out);
}

/// The unit below the user's manager in one cgroup path.
QString userUnitOfPath(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    qsizetype i = 0;
    while (i < parts.size() && !(parts[i].startsWith(QLatin1String("user@")) &&
                                 parts[i].endsWith(QLatin1String(".service"))))
        ++i;
    for (++i; i < parts.size(); ++i) {
        if (parts[i].endsWith(QLatin1String(".slice")))
            continue;
        if (parts[i].endsWith(QLatin1String(".service")) ||
            parts[i].endsWith(QLatin1String(".scope")))
            return parts[i];
        break;
    }
    return {};
}

QPointer<ApplicationIdentity> &processIdentity()
{
    // QPointer turns null when the identity object is destroyed, after which establish() would
    // make a new one.
    static QPointer<ApplicationIdentity> identity;
    return identity;
}

} // namespace

QString applicationIdOfUnit(const QString &unit)
{
    // The pattern the portal matches unit names with.
    static const QRegularExpression pattern(
        QStringLiteral("^app-(?:[[:alnum:]]+-)?(.+?\\..+?\\..+?)(?:[@-][[:alnum:]]*)?"
                       "(?:-autostart)?(?:\\.scope|\\.service|\\.slice)$"));
    // E.g. "app-gnome-app.vesper.Vesper-1234.scope": the optional launcher part takes "gnome-",
    // the lazy capture needs two dots and stops at "app.vesper.Vesper", and "-1234" goes to the
    // [@-] suffix.
    const QRegularExpressionMatch match = pattern.match(unit);
    return match.hasMatch() ? unescapeUnitName(match.captured(1)) : QString();
}

QString userUnitOfCgroup(const QByteArray &procCgroup)
{
    // "0::<path>" (cgroup v2, also the systemd hierarchy of a hybrid set-up),
    // else "<n>:name=systemd:<path>" (cgroup v1).
    QString unified;
    QString legacy;
    for (const QByteArray &line : procCgroup.split('\n')) {
        // Each line is "id:controllers:path", split at its first two colons so a colon in the path
        // survives. Lines with fewer colons are skipped, and a later matching line overrides an
        // earlier one.
        const qsizetype first = line.indexOf(':');
        const qsizetype second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0)
            continue;
        const QByteArray id = line.left(first);
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const QString path = QString::fromUtf8(line.mid(second + 1));
        if (id == "0" && controllers.isEmpty())
            unified = path;
        else if (controllers == "name=systemd")
            legacy = path;
    }
    const QString unit = userUnitOfPath(unified);
    // The v1 path is read only when the unified one yields no user unit.
    return unit.isEmpty() ? userUnitOfPath(legacy) : unit;
}

QString applicationScopeName(qint64 pid)
{
    return QStringLiteral("app-%1-%2.scope").arg(kApplicationId).arg(pid);
}

ApplicationIdentity::ApplicationIdentity(QDBusConnection bus, qint64 pid,
                                         std::function<QByteArray()> readCgroup,
                                         std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_pid(pid)
    , m_readCgroup(std::move(readCgroup))
{
    // An empty reader becomes one that reads /proc/<pid>/cgroup; an unreadable file gives an empty
    // array and so an empty unit.
    if (!m_readCgroup) {
        m_readCgroup = [pid] {
            QFile file(QStringLiteral("/proc/%1/cgroup").arg(pid));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
    }
    // The structs and their lists marshal the a(sv) and a(sa(sv)) arguments of StartTransientUnit;
    // QDBusObjectPath is registered for the old-style JobRemoved slot.
    qDBusRegisterMetaType<TransientUnitProperty>();
    qDBusRegisterMetaType<QList<TransientUnitProperty>>();
    qDBusRegisterMetaType<TransientAuxUnit>();
    qDBusRegisterMetaType<QList<TransientAuxUnit>>();
    qRegisterMetaType<QDBusObjectPath>();
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(timeout);
    // One deadline covers the whole sequence, registry and scope alike; if it fires first, later
    // answers meet m_settled and are ignored. With 5000 ms the message says 5 s.
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        finish(Outcome::Unknown,
               QStringLiteral("Identité : pas de réponse en %1 s, le portail ne connaît pas %2")
                   .arg(m_deadline.interval() / 1000)
                   .arg(kApplicationId));
    });
}

ApplicationIdentity::~ApplicationIdentity()
{
    // finish() clears m_watchingJobs after its own disconnect, so this runs only for an object
    // destroyed unsettled.
    if (m_watchingJobs)
        m_bus.disconnect(kSystemd, kSystemdPath, kManager, QStringLiteral("JobRemoved"), this,
                         SLOT(onJobRemoved(uint, QDBusObjectPath, QString, QString)));
}

// 1. The portal's registry.
void ApplicationIdentity::start()
{
    // With no bus this settles synchronously, before the deadline starts.
    if (!m_bus.isConnected())
        return finish(Outcome::Unknown, QStringLiteral("Identité : pas de bus de session"));
    m_deadline.start();
    QDBusMessage registration = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, kRegistry, QStringLiteral("Register"));
    // The id plus an empty options map; the call's timeout equals the deadline's interval.
    registration << kApplicationId << QVariantMap();
    auto *watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(registration, static_cast<int>(m_deadline.interval())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (m_settled)
            return;
        if (!watcher->isError())
            return finish(
                Outcome::Registered,
                QStringLiteral("Identité : %1, enregistré auprès du portail").arg(kApplicationId));
        // Only a refusal is logged; an absent registry is the usual case on older portals. Both go
        // on to the scope.
        if (!registryAbsent(watcher->error()))
            vlog(QStringLiteral("Identité : le portail refuse d'enregistrer %1 — %2")
                     .arg(kApplicationId, watcher->error().message()));
        moveIntoScope();
    });
}

// 2. The unit the process runs in, named after the id; else a scope so named.
void ApplicationIdentity::moveIntoScope()
{
    const QString unit = userUnitOfCgroup(m_readCgroup());
    // Started by a launcher or autostart, the process already sits in a unit whose name yields the
    // id, so no scope is needed.
    if (applicationIdOfUnit(unit) == kApplicationId)
        return finish(Outcome::AlreadyInUnit,
                      QStringLiteral("Identité : %1, lancé dans %2").arg(kApplicationId, unit));

    // A name applicationIdOfUnit maps back to the id, and jobDone compares the re-read unit
    // against it.
    m_scope = applicationScopeName(m_pid);
    // Subscribed before the call: the job may end before its answer comes.
    m_watchingJobs =
        m_bus.connect(kSystemd, kSystemdPath, kManager, QStringLiteral("JobRemoved"), this,
                      SLOT(onJobRemoved(uint, QDBusObjectPath, QString, QString)));
    // Asks systemd to emit its job signals to this connection; the reply is not awaited, and
    // finish() sends Unsubscribe once a job path is known.
    m_bus.asyncCall(QDBusMessage::createMethodCall(kSystemd, kSystemdPath, kManager,
                                                   QStringLiteral("Subscribe")));

    // PIDs moves this process into the new scope; CollectMode inactive-or-failed lets systemd drop
    // the unit even after a failure.
    const QList<TransientUnitProperty> properties{
        {QStringLiteral("Description"), QDBusVariant(QStringLiteral("Vesper"))},
        {QStringLiteral("PIDs"), QDBusVariant(QVariant::fromValue(QList<uint>{uint(m_pid)}))},
        {QStringLiteral("Slice"), QDBusVariant(QStringLiteral("app.slice"))},
        {QStringLiteral("CollectMode"), QDBusVariant(QStringLiteral("inactive-or-failed"))}};
    QDBusMessage start = QDBusMessage::createMethodCall(kSystemd, kSystemdPath, kManager,
                                                        QStringLiteral("StartTransientUnit"));
    // Mode "fail" makes the start fail instead of replacing a conflicting job; the empty auxiliary
    // list is still sent to complete the method's ssa(sv)a(sa(sv)) signature.
    start << m_scope << QStringLiteral("fail") << QVariant::fromValue(properties)
          << QVariant::fromValue(QList<TransientAuxUnit>());
    auto *watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(start, static_cast<int>(m_deadline.interval())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (m_settled)
            return;
        if (watcher->isError())
            return finish(Outcome::Unknown,
                          QStringLiteral("Identité : pas de systemd utilisateur pour la portée "
                                         "%1 (%2) ; le portail ne connaît pas %3")
                              .arg(m_scope, watcher->error().message(), kApplicationId));
        // The reply names our job; if its JobRemoved already came while this answer was pending,
        // the recorded result is replayed now.
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        m_job = reply.argumentAt<0>().path();
        if (m_endedJobs.contains(m_job))
            jobDone(m_endedJobs.value(m_job));
    });
}

void ApplicationIdentity::onJobRemoved(uint, const QDBusObjectPath &job, const QString &,
                                       const QString &result)
{
    if (m_settled)
        return;
    // Until the job path is known, every ended job is recorded, since ours cannot yet be told
    // apart; afterwards only ours counts.
    if (m_job.isEmpty())
        m_endedJobs.insert(job.path(), result);
    else if (job.path() == m_job)
        jobDone(result);
}

void ApplicationIdentity::jobDone(const QString &result)
{
    const QString unit = userUnitOfCgroup(m_readCgroup());
    // Needs both a "done" result and the cgroup, read again now, showing the scope: "done" with
    // the process still elsewhere settles Unknown.
    if (result == QLatin1String("done") && unit == m_scope)
        return finish(Outcome::ScopeStarted,
                      QStringLiteral("Identité : %1, dans la portée %2").arg(kApplicationId, unit));
    finish(Outcome::Unknown,
           QStringLiteral("Identité : la portée %1 n'a pas pris le processus (%2, unité %3) ; le "
                          "portail ne connaît pas %4")
               .arg(m_scope, result, unit.isEmpty() ? QStringLiteral("aucune") : unit,
                    kApplicationId));
}

void ApplicationIdentity::finish(Outcome outcome, const QString &logLine)
{
    if (m_settled)
        return;
    // The first call wins, so a deadline racing a reply gives one outcome, one log line and one
    // settled signal.
    m_settled = true;
    m_outcome = outcome;
    m_deadline.stop();
    if (m_watchingJobs) {
        m_watchingJobs = false;
        m_bus.disconnect(kSystemd, kSystemdPath, kManager, QStringLiteral("JobRemoved"), this,
                         SLOT(onJobRemoved(uint, QDBusObjectPath, QString, QString)));
    }
    if (!m_job.isEmpty()) // systemd answered: it keeps our subscription until told
        m_bus.asyncCall(QDBusMessage::createMethodCall(kSystemd, kSystemdPath, kManager,
                                                       QStringLiteral("Unsubscribe")));
    vlog(logLine);
    Q_EMIT settled(outcome);
}

void ApplicationIdentity::establish(QDBusConnection bus)
{
    QPointer<ApplicationIdentity> &identity = processIdentity();
    if (identity)
        return;
    // Parented to the application object, so it lives until that is destroyed; the pointer is set
    // before start(), so whenSettled sees it even if start settles at once.
    identity = new ApplicationIdentity(std::move(bus), QCoreApplication::applicationPid(), {},
                                       kApplicationIdentityTimeout, QCoreApplication::instance());
    identity->start();
}

void ApplicationIdentity::whenSettled(QObject *context, std::function<void()> then)
{
    ApplicationIdentity *identity = processIdentity();
    // No identity means establish never ran or its object is gone, so there is nothing to wait
    // for.
    if (!identity || identity->isSettled())
        return then();
    // SingleShotConnection drops the connection after the first emission; with `context` as
    // receiver, the lambda is never run once context is destroyed.
    connect(
        identity, &ApplicationIdentity::settled, context, [then = std::move(then)] { then(); },
        Qt::SingleShotConnection);
}

} // namespace vesper
