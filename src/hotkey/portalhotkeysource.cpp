// GlobalShortcuts portal back end of the hotkey.
//
// CreateSession, then BindShortcuts with one shortcut; each answers through a
// Response signal on a request object whose path is known in advance, so the
// signal is subscribed before the call. Activated and Deactivated come on the
// portal object for every session of this client: only ours, for our id, count.
#include "hotkey/portalhotkeysource.h"

#include "core/vesperlogger.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <functional>

namespace vesper {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kGlobalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
/// A method call itself answers at once; only its Response may wait on the user.
constexpr int kCallTimeoutMs = 5000;

} // namespace

/// One shortcut as the portal lists them: an id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcutList = QList<PortalShortcut>;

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

} // namespace vesper

Q_DECLARE_METATYPE(vesper::PortalShortcut)
Q_DECLARE_METATYPE(vesper::PortalShortcutList)

namespace vesper {

/// One portal session and its shortcut. Main thread.
class GlobalShortcutsSession : public QObject
{
    Q_OBJECT

public:
    enum class State { Opening, Bound, Refused, Closed };

    GlobalShortcutsSession(QDBusConnection bus, std::function<void(bool)> onHeld,
                           std::function<void()> onClosed, std::function<void()> onRebound)
        : m_bus(std::move(bus))
        , m_onHeld(std::move(onHeld))
        , m_onClosed(std::move(onClosed))
        , m_onRebound(std::move(onRebound))
    {
        qRegisterMetaType<QDBusObjectPath>();
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcutList>();
    }

    ~GlobalShortcutsSession() override { close(); }

    State state() const { return m_state; }
    const QString &trigger() const { return m_trigger; }

    /// Opens a session and binds the shortcut; waits, running the event loop,
    /// until the desktop has answered or `timeout` has passed.
    bool openAndBind(const QString &preferredTrigger, std::chrono::milliseconds timeout)
    {
        if (!m_bus.isConnected()) {
            refuse(QStringLiteral("pas de bus de session"));
            return false;
        }
        m_state = State::Opening;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, this, [this] {
            if (m_state == State::Opening)
                refuse(QStringLiteral("le portail n'a pas répondu"));
        });
        deadline.start(timeout);

        const QString token = newToken();
        call(QStringLiteral("CreateSession"),
             {QVariantMap{{QStringLiteral("handle_token"), token},
                          {QStringLiteral("session_handle_token"), newToken()}}},
             token, [this, preferredTrigger](std::uint32_t response, const QVariantMap &results) {
                 if (response != 0)
                     return refuse(QStringLiteral("CreateSession a échoué (%1)").arg(response));
                 m_session = results.value(QStringLiteral("session_handle")).toString();
                 m_bus.connect(kPortalService, m_session, kSession, QStringLiteral("Closed"), this,
                               SLOT(onSessionClosed()));
                 bind(preferredTrigger);
             });
        if (m_state == State::Opening) {
            QEventLoop loop;
            connect(this, &GlobalShortcutsSession::settled, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return m_state == State::Bound;
    }

    /// Gives up an opening under way: openAndBind() returns false.
    void abandon()
    {
        if (m_state != State::Opening)
            return;
        close();
        m_state = State::Refused;
        Q_EMIT settled();
    }

    void close()
    {
        disconnectSignals();
        if (m_session.isEmpty())
            return;
        m_bus.asyncCall(QDBusMessage::createMethodCall(kPortalService, m_session, kSession,
                                                       QStringLiteral("Close")));
        m_session.clear();
    }

Q_SIGNALS:
    void settled();

private Q_SLOTS:
    void onActivated(const QDBusObjectPath &session, const QString &id, qulonglong,
                     const QVariantMap &)
    {
        if (session.path() == m_session && id == PortalHotkeySource::shortcutId() && m_onHeld)
            m_onHeld(true);
    }
    void onDeactivated(const QDBusObjectPath &session, const QString &id, qulonglong,
                       const QVariantMap &)
    {
        if (session.path() == m_session && id == PortalHotkeySource::shortcutId() && m_onHeld)
            m_onHeld(false);
    }
    void onShortcutsChanged(const QDBusMessage &message)
    {
        // (o session_handle, a(sa{sv}) shortcuts): the user bound other keys.
        const QVariantList args = message.arguments();
        if (args.size() < 2 || m_state != State::Bound ||
            qdbus_cast<QDBusObjectPath>(args.at(0)).path() != m_session)
            return;
        for (const PortalShortcut &shortcut : qdbus_cast<PortalShortcutList>(args.at(1))) {
            if (shortcut.id != PortalHotkeySource::shortcutId())
                continue;
            const QString trigger =
                shortcut.properties.value(QStringLiteral("trigger_description")).toString();
            if (trigger == m_trigger)
                return;
            m_trigger = trigger;
            vlog(QStringLiteral("Hotkey: raccourci du portail changé par le bureau : %1")
                     .arg(m_trigger.isEmpty() ? QStringLiteral("(touches non précisées)")
                                              : m_trigger));
            if (m_onRebound)
                m_onRebound();
            return;
        }
    }
    void onSessionClosed()
    {
        if (m_session.isEmpty())
            return;
        vlog(QStringLiteral("Hotkey: session GlobalShortcuts fermée par le bureau"));
        disconnectSignals();
        m_session.clear();
        const bool wasBound = m_state == State::Bound;
        m_state = State::Closed;
        Q_EMIT settled();
        if (wasBound && m_onClosed)
            m_onClosed();
    }

private:
    using Handler = std::function<void(std::uint32_t, const QVariantMap &)>;

    void bind(const QString &preferredTrigger)
    {
        m_bus.connect(kPortalService, kPortalPath, kGlobalShortcuts, QStringLiteral("Activated"),
                      this, SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        m_bus.connect(kPortalService, kPortalPath, kGlobalShortcuts, QStringLiteral("Deactivated"),
                      this, SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        m_bus.connect(kPortalService, kPortalPath, kGlobalShortcuts,
                      QStringLiteral("ShortcutsChanged"), this,
                      SLOT(onShortcutsChanged(QDBusMessage)));
        m_signalsConnected = true;
        const PortalShortcutList shortcuts{
            {PortalHotkeySource::shortcutId(),
             {{QStringLiteral("description"), PortalHotkeySource::shortcutDescription()},
              {QStringLiteral("preferred_trigger"), preferredTrigger}}}};
        const QString token = newToken();
        call(
            QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts),
             QString(), QVariantMap{{QStringLiteral("handle_token"), token}}},
            token, [this](std::uint32_t response, const QVariantMap &results) {
                if (response != 0)
                    return refuse(
                        response == 1
                            ? QStringLiteral("liaison refusée par l'utilisateur")
                            : QStringLiteral("BindShortcuts a échoué (%1)").arg(response));
                const auto bound = qdbus_cast<PortalShortcutList>(
                    results.value(QStringLiteral("shortcuts")).value<QDBusArgument>());
                for (const PortalShortcut &shortcut : bound) {
                    if (shortcut.id != PortalHotkeySource::shortcutId())
                        continue;
                    m_trigger =
                        shortcut.properties.value(QStringLiteral("trigger_description")).toString();
                    m_state = State::Bound;
                    vlog(QStringLiteral("Hotkey: raccourci du portail lié : %1")
                             .arg(m_trigger.isEmpty() ? QStringLiteral("(touches non précisées)")
                                                      : m_trigger));
                    Q_EMIT settled();
                    return;
                }
                refuse(QStringLiteral("le bureau n'a pas lié le raccourci"));
            });
    }

    void call(const QString &method, const QVariantList &args, const QString &token,
              Handler handler)
    {
        const QString path = requestPath(token);
        m_pending.insert(path, std::move(handler));
        m_bus.connect(kPortalService, path, kRequest, QStringLiteral("Response"), this,
                      SLOT(onResponseMessage(QDBusMessage)));
        QDBusMessage message =
            QDBusMessage::createMethodCall(kPortalService, kPortalPath, kGlobalShortcuts, method);
        message.setArguments(args);
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, method, path] {
            watcher->deleteLater();
            if (!watcher->isError())
                return;
            m_pending.remove(path);
            refuse(method + QStringLiteral(" : ") + watcher->error().message());
        });
    }

    void refuse(const QString &why)
    {
        if (m_state != State::Opening)
            return;
        vlog(QStringLiteral("Hotkey: portail GlobalShortcuts indisponible — ") + why);
        close();
        m_state = State::Refused;
        Q_EMIT settled();
    }

    void disconnectSignals()
    {
        if (m_signalsConnected) {
            m_bus.disconnect(kPortalService, kPortalPath, kGlobalShortcuts,
                             QStringLiteral("Activated"), this,
                             SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
            m_bus.disconnect(
                kPortalService, kPortalPath, kGlobalShortcuts, QStringLiteral("Deactivated"), this,
                SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
            m_bus.disconnect(kPortalService, kPortalPath, kGlobalShortcuts,
                             QStringLiteral("ShortcutsChanged"), this,
                             SLOT(onShortcutsChanged(QDBusMessage)));
            m_signalsConnected = false;
        }
        if (!m_session.isEmpty())
            m_bus.disconnect(kPortalService, m_session, kSession, QStringLiteral("Closed"), this,
                             SLOT(onSessionClosed()));
    }

    QString requestPath(const QString &token) const
    {
        QString sender = m_bus.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    }

    static QString newToken()
    {
        return QStringLiteral("vesper%1").arg(QRandomGenerator::global()->generate());
    }

    QDBusConnection m_bus;
    std::function<void(bool)> m_onHeld;
    std::function<void()> m_onClosed;
    std::function<void()> m_onRebound;
    State m_state = State::Closed;
    QString m_session;
    QString m_trigger;
    bool m_signalsConnected = false;
    QHash<QString, Handler> m_pending;

private Q_SLOTS:
    void onResponseMessage(const QDBusMessage &message)
    {
        const QString path = message.path();
        auto handler = m_pending.take(path);
        m_bus.disconnect(kPortalService, path, kRequest, QStringLiteral("Response"), this,
                         SLOT(onResponseMessage(QDBusMessage)));
        const QVariantList args = message.arguments();
        if (handler && args.size() >= 2)
            handler(args.at(0).toUInt(), qdbus_cast<QVariantMap>(args.at(1)));
    }
};

PortalHotkeySource::PortalHotkeySource(QDBusConnection bus, std::chrono::milliseconds bindTimeout)
    : m_bus(std::move(bus))
    , m_bindTimeout(bindTimeout)
{
}

PortalHotkeySource::~PortalHotkeySource()
{
    stop();
    dropSession();
}

QString PortalHotkeySource::shortcutId()
{
    return QStringLiteral("dictation");
}

QString PortalHotkeySource::shortcutDescription()
{
    return QStringLiteral("Dictée (maintenir)");
}

bool PortalHotkeySource::start(const HotkeyChord &chord, Callbacks callbacks)
{
    stop();
    // A session still bound for the same chord is kept: registering again
    // does not make the desktop bind (and maybe ask) once more.
    if (!(chord == m_chord) && m_session)
        dropSession();
    m_chord = chord;
    m_callbacks = std::move(callbacks);
    m_started = true;
    if (!enable()) {
        m_started = false;
        m_callbacks = {};
        return false;
    }
    return true;
}

void PortalHotkeySource::stop()
{
    m_started = false;
    m_callbacks = {};
    if (m_opening)
        dropSession(); // openAndBind() is waiting on it further up the stack
}

void PortalHotkeySource::dropSession()
{
    if (!m_session)
        return;
    m_session->abandon();
    m_session->close();
    m_session.release()->deleteLater();
}

bool PortalHotkeySource::isEnabled()
{
    return m_started && m_session && m_session->state() == GlobalShortcutsSession::State::Bound;
}

bool PortalHotkeySource::enable()
{
    if (!m_started || m_opening)
        return false; // an opening under way (waiting on the desktop) is not started twice
    if (isEnabled())
        return true;
    if (m_session) // closed by the desktop: dropped from the event loop
        m_session.release()->deleteLater();
    m_session = std::make_unique<GlobalShortcutsSession>(
        m_bus,
        [this](bool held) {
            if (m_callbacks.chordChanged)
                m_callbacks.chordChanged(held);
        },
        [this] {
            // A chord held when the session went is let go; then the owner is told.
            if (m_callbacks.chordChanged)
                m_callbacks.chordChanged(false);
            QPointer<GlobalShortcutsSession> session(m_session.get());
            QMetaObject::invokeMethod(
                session.data(),
                [this, session] {
                    if (session && session == m_session.get() && m_callbacks.disabled)
                        m_callbacks.disabled();
                },
                Qt::QueuedConnection);
        },
        [this] {
            if (m_callbacks.triggerChanged)
                m_callbacks.triggerChanged();
        });
    m_opening = true;
    // The session may be replaced while the desktop answers (stop(), a new start()).
    QPointer<GlobalShortcutsSession> session(m_session.get());
    const bool bound = session->openAndBind(m_chord.portalTrigger(), m_bindTimeout);
    m_opening = false;
    return bound && session && session == m_session.get();
}

QString PortalHotkeySource::boundTrigger() const
{
    if (!m_session || m_session->state() != GlobalShortcutsSession::State::Bound)
        return {};
    return m_session->trigger();
}

} // namespace vesper

#include "portalhotkeysource.moc"
