/*
 * Runs the real xdg-desktop-portal frontend against a private dbus-daemon and answers its
 * GlobalShortcuts calls from an in-process virtual object, so a test plays the desktop's side.
 * start() must come first: it writes a .portal file naming the backend, starts the bus, takes the
 * backend's name on one named connection, then starts the frontend and waits on a second client
 * connection until the frontend owns its name. ShortcutsBackend records calls and keeps bound
 * shortcuts in held, and the signal helpers address the last session it recorded.
 */
#include "support/shortcutsportal.h"

#include "support/sessionbus.h"

#include <algorithm>
#include <utility>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

// Declared here and registered in the constructor, so QVariant and qdbus_cast can carry one
// shortcut or a list of them.
Q_DECLARE_METATYPE(vesper::test::PortalShortcut)
Q_DECLARE_METATYPE(QList<vesper::test::PortalShortcut>)

namespace vesper::test {

namespace {

const QString kFrontend = QStringLiteral("/usr/libexec/xdg-desktop-portal");
// The .portal file gives this name with UseIn=vespertest, and start() sets XDG_CURRENT_DESKTOP to
// vespertest, so the frontend picks this backend.
const QString kBackendName = QStringLiteral("org.freedesktop.impl.portal.desktop.vespertest");
const QString kImplShortcuts = QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts");
const QString kImplSession = QStringLiteral("org.freedesktop.impl.portal.Session");
const QString kDesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
// Names of the two connections start() opens; client(), answerHeldBind() and emitSignal() look
// them up again by name, and the destructor disconnects them.
const QString kBackendConnection = QStringLiteral("vesper-test-shortcuts-backend");
const QString kClientConnection = QStringLiteral("vesper-test-shortcuts-client");
constexpr int kWaitMs = 15000;

void killAtParentDeath()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

} // namespace

// Marshals a shortcut as a structure of its id string and property map, the element of the
// portal's shortcut list.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Properties calls report version 1: GetAll returns the whole map, and any other member returns
// the value named by its second argument, an invalid value for other names. Calls on interfaces
// other than Properties, Session.Close and GlobalShortcuts return false, unhandled.
bool ShortcutsBackend::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    const QString member = message.member();
    const QVariantList args = message.arguments();
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
        const QVariantMap properties{{QStringLiteral("version"), QVariant::fromValue(1u)}};
        if (member == QLatin1String("GetAll"))
            connection.send(message.createReply(QVariant(properties)));
        else
            connection.send(message.createReply(
                QVariant::fromValue(QDBusVariant(properties.value(args.value(1).toString())))));
        return true;
    }
    if (message.interface() == kImplSession && member == QLatin1String("Close")) {
        calls << member;
        connection.send(message.createReply());
        return true;
    }
    if (message.interface() != kImplShortcuts)
        return false;
    calls << member;
    const auto respond = [&](std::uint32_t response, const QVariantMap &results) {
        connection.send(message.createReply({QVariant::fromValue(response), results}));
    };
    // The desktop binds `shortcuts` with its trigger and keeps them.
    const auto hold = [this](const QList<PortalShortcut> &shortcuts) {
        // Each shortcut is copied, loses preferred_trigger, gains boundTrigger as
        // trigger_description, and replaces any held entry with the same id. Binding a and b, then
        // a again, leaves b then a.
        for (PortalShortcut shortcut : shortcuts) {
            shortcut.properties.remove(QStringLiteral("preferred_trigger"));
            shortcut.properties.insert(QStringLiteral("trigger_description"), boundTrigger);
            held.erase(std::remove_if(held.begin(), held.end(),
                                      [&](const PortalShortcut &h) { return h.id == shortcut.id; }),
                       held.end());
            held << shortcut;
        }
    };
    const auto heldResults = [this] {
        return QVariantMap{{QStringLiteral("shortcuts"), QVariant::fromValue(held)}};
    };
    // CreateSession's arguments are the request handle, the session handle, the application id and
    // the options. The lists gain one entry per call, while offered is overwritten.
    if (member == QLatin1String("CreateSession")) {
        sessions << args.value(1).value<QDBusObjectPath>().path();
        appIds << args.value(2).toString();
        const QVariantMap options = qdbus_cast<QVariantMap>(args.value(3));
        createOptions << options;
        offered = qdbus_cast<QList<PortalShortcut>>(options.value(QStringLiteral("shortcuts")));
        if (kde527)
            hold(offered);
        // The frontend (1.16) reads "shortcuts" from every CreateSession answer.
        respond(0, heldResults());
    } else if (member == QLatin1String("ListShortcuts")) {
        respond(0, heldResults());
    } else if (member == QLatin1String("BindShortcuts")) {
        asked = qdbus_cast<QList<PortalShortcut>>(args.value(2));
        // KDE 5.27 mode counts a settings page and answers success with an empty list, binding
        // nothing, so held keeps only what CreateSession bound.
        if (kde527) {
            ++settingsOpened;
            respond(0,
                    {{QStringLiteral("shortcuts"), QVariant::fromValue(QList<PortalShortcut>())}});
            return true;
        }
        // Only a success answer binds: with bindResponse 1, nothing enters held and the results
        // map is empty.
        if (bindResponse == 0)
            hold(asked);
        QList<PortalShortcut> bound;
        // The reply echoes each asked shortcut with boundTrigger as trigger_description but,
        // unlike held, keeps its preferred_trigger.
        for (PortalShortcut shortcut : asked) {
            shortcut.properties.insert(QStringLiteral("trigger_description"), boundTrigger);
            bound << shortcut;
        }
        const QVariantMap results =
            bindResponse == 0
                ? QVariantMap{{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}}
                : QVariantMap{};
        // The reply is built now from the current bindResponse and kept back. Held was already
        // updated above, so ListShortcuts shows the binding before the dialog is answered.
        if (holdBind) {
            // The dialog stays up until the test answers for the user.
            heldBind = message.createReply({QVariant::fromValue(bindResponse), results});
            return true;
        }
        respond(bindResponse, results);
    } else {
        connection.send(message.createErrorReply(QDBusError::NotSupported, member));
    }
    return true;
}

ShortcutsPortal::ShortcutsPortal()
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

// Kills the frontend before its bus, waiting up to 3 s for each, then drops only the named
// connections start() got as far as opening.
ShortcutsPortal::~ShortcutsPortal()
{
    for (QProcess *process : {&m_frontend, &m_bus}) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    if (m_backendConnected)
        QDBusConnection::disconnectFromBus(kBackendConnection);
    if (m_clientConnected)
        QDBusConnection::disconnectFromBus(kClientConnection);
}

bool ShortcutsPortal::isAvailable()
{
    return QFileInfo::exists(kFrontend) &&
           !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
}

bool ShortcutsPortal::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool ShortcutsPortal::start()
{
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    // The frontend reads .portal files from XDG_DESKTOP_PORTAL_DIR, set below to this temporary
    // folder, which holds only this file.
    QFile portal(m_dir.path() + QStringLiteral("/vespertest.portal"));
    if (!portal.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write the .portal file"));
    portal.write("[portal]\nDBusName=" + kBackendName.toUtf8() +
                 "\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=vespertest\n");
    portal.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), m_dir.path());
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("vespertest"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_bus.setProcessEnvironment(env);
    m_address = startDBusDaemon(m_bus);
    if (m_address.isEmpty())
        return fail(QStringLiteral("dbus-daemon did not start"));

    // The backend's name exists before the frontend looks for it.
    QDBusConnection backendBus = QDBusConnection::connectToBus(m_address, kBackendConnection);
    // Set before the checks, so the destructor disconnects the name even when connecting or
    // registering failed.
    m_backendConnected = true;
    // SubPath also routes calls on paths below the desktop path, such as session handles, to
    // handleMessage.
    if (!backendBus.isConnected() ||
        !backendBus.registerVirtualObject(kDesktopPath, &backend, QDBusConnection::SubPath) ||
        !backendBus.registerService(kBackendName))
        return fail(QStringLiteral("the test backend could not take its name"));

    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_frontend.setProcessEnvironment(env);
    m_frontend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_frontend.setChildProcessModifier(killAtParentDeath);
    m_frontend.start(kFrontend, {QStringLiteral("-r")});
    if (!m_frontend.waitForStarted(5000))
        return fail(QStringLiteral("xdg-desktop-portal did not start"));

    QDBusConnection bus = QDBusConnection::connectToBus(m_address, kClientConnection);
    m_clientConnected = true;
    if (!bus.isConnected())
        return fail(QStringLiteral("no client connection"));
    // Polls for up to 15 s (kWaitMs) until org.freedesktop.portal.Desktop has an owner; client
    // calls before that would find no portal.
    if (!QTest::qWaitFor(
            [&] {
                return bus.interface()
                    ->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop"))
                    .value();
            },
            kWaitMs))
        return fail(QStringLiteral("the portal frontend never took its name"));
    return true;
}

QDBusConnection ShortcutsPortal::client() const
{
    return QDBusConnection(kClientConnection);
}

bool ShortcutsPortal::answerHeldBind()
{
    // A default QDBusMessage is not a reply, so this is false when nothing is held. std::exchange
    // empties heldBind, so a second call also returns false.
    if (backend.heldBind.type() != QDBusMessage::ReplyMessage)
        return false;
    const QDBusMessage reply = std::exchange(backend.heldBind, QDBusMessage());
    return QDBusConnection(kBackendConnection).send(reply);
}

bool ShortcutsPortal::emitSignal(const QString &path, const QString &interface, const QString &name,
                                 const QVariantList &args)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(args);
    return QDBusConnection(kBackendConnection).send(signal);
}

bool ShortcutsPortal::activate(const QString &id)
{
    if (backend.sessions.isEmpty())
        return false;
    // Activated carries the last session's handle, the id, a fixed timestamp of 1 and empty
    // options; Deactivated below uses 2. Both return false before any CreateSession.
    return emitSignal(kDesktopPath, kImplShortcuts, QStringLiteral("Activated"),
                      {QVariant::fromValue(QDBusObjectPath(backend.sessions.last())), id,
                       QVariant::fromValue(qulonglong(1)), QVariantMap{}});
}

bool ShortcutsPortal::deactivate(const QString &id)
{
    if (backend.sessions.isEmpty())
        return false;
    return emitSignal(kDesktopPath, kImplShortcuts, QStringLiteral("Deactivated"),
                      {QVariant::fromValue(QDBusObjectPath(backend.sessions.last())), id,
                       QVariant::fromValue(qulonglong(2)), QVariantMap{}});
}

bool ShortcutsPortal::rebind(const QString &id, const QString &trigger)
{
    if (backend.sessions.isEmpty())
        return false;
    // One shortcut with the new trigger goes out, and held is left unchanged, so ListShortcuts
    // still reports boundTrigger afterwards.
    const QList<PortalShortcut> shortcuts{
        {id,
         {{QStringLiteral("description"), QStringLiteral("(as bound)")},
          {QStringLiteral("trigger_description"), trigger}}}};
    return emitSignal(kDesktopPath, kImplShortcuts, QStringLiteral("ShortcutsChanged"),
                      {QVariant::fromValue(QDBusObjectPath(backend.sessions.last())),
                       QVariant::fromValue(shortcuts)});
}

bool ShortcutsPortal::closeSession(const QString &handle)
{
    return emitSignal(handle, kImplSession, QStringLiteral("Closed"), {});
}

} // namespace vesper::test
