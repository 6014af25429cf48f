// GlobalShortcuts portal back end of the hotkey.
//
// CreateSession, then BindShortcuts with one shortcut; the desktop may show a
// dialog before it answers, so both steps run from the event loop and the
// outcome is reported through the `settled` callback. Activated and
// Deactivated come on the portal object for every session of this client:
// only ours, for our id, count.
#include "hotkey/portalhotkeysource.h"

#include "core/vesperlogger.h"
#include "desktop/portalclient.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QTimer>

#include <algorithm>

namespace vesper {

namespace {

const QString kGlobalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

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

namespace {

QString triggerOf(const PortalShortcutList &shortcuts, bool *found)
{
    for (const PortalShortcut &shortcut : shortcuts) {
        if (shortcut.id == PortalHotkeySource::shortcutId()) {
            *found = true;
            return shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        }
    }
    *found = false;
    return {};
}

QString shownTrigger(const QString &trigger)
{
    return trigger.isEmpty() ? QStringLiteral("(touches non précisées)") : trigger;
}

} // namespace

PortalHotkeySource::PortalHotkeySource(QDBusConnection bus, std::chrono::milliseconds bindTimeout)
    : m_portal(std::make_unique<PortalClient>(std::move(bus)))
    , m_bindTimeout(bindTimeout)
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcutList>();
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
    if (!(chord == m_chord))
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
    // A session being bound is kept too: starting again with the same chord
    // (the mode changed, access granted meanwhile) waits for the same
    // answer instead of asking the desktop a second time.
    m_started = false;
    m_callbacks = {};
}

bool PortalHotkeySource::isEnabled()
{
    return m_started && m_state == State::Bound;
}

bool PortalHotkeySource::enable()
{
    if (!m_started)
        return false;
    if (m_state == State::Bound || m_state == State::Opening)
        return true; // delivering, or the desktop is still answering
    open();
    return m_state == State::Opening;
}

QString PortalHotkeySource::boundTrigger() const
{
    return m_state == State::Bound ? m_trigger : QString();
}

void PortalHotkeySource::dropSession()
{
    ++m_generation; // answers to the dropped session's requests are ignored
    m_portal->closeSession(std::exchange(m_session, {}));
    m_state = State::Closed;
    m_trigger.clear();
}

// 1. CreateSession.
void PortalHotkeySource::open()
{
    dropSession();
    if (!m_portal->isConnected())
        return refuse(QStringLiteral("pas de bus de session"));
    m_state = State::Opening;
    const quint64 generation = m_generation;
    m_portal->createSession(
        kGlobalShortcuts, {}, std::min(m_bindTimeout, kPortalStepTimeout),
        [this, generation](const QString &session, const PortalResponse &response) {
            if (generation != m_generation) {
                m_portal->closeSession(session); // given up meanwhile
                return;
            }
            if (session.isEmpty())
                return refuse(response.answered()
                                  ? QStringLiteral("CreateSession a échoué (%1)").arg(response.code)
                                  : response.error);
            m_session = session;
            watchSession();
            bind();
        });
}

void PortalHotkeySource::watchSession()
{
    const auto held = [this](bool down) {
        return [this, down](const QVariantList &args) {
            if (args.value(1).toString() == shortcutId() && m_state == State::Bound &&
                m_callbacks.chordChanged)
                m_callbacks.chordChanged(down);
        };
    };
    m_portal->watchSessionSignal(kGlobalShortcuts, QStringLiteral("Activated"), m_session,
                                 held(true));
    m_portal->watchSessionSignal(kGlobalShortcuts, QStringLiteral("Deactivated"), m_session,
                                 held(false));
    m_portal->watchSessionSignal(
        kGlobalShortcuts, QStringLiteral("ShortcutsChanged"), m_session,
        [this](const QVariantList &args) {
            // (o session_handle, a(sa{sv}) shortcuts): the user bound other keys.
            if (args.size() < 2 || m_state != State::Bound)
                return;
            bool found = false;
            const QString trigger = triggerOf(qdbus_cast<PortalShortcutList>(args.at(1)), &found);
            if (!found || trigger == m_trigger)
                return;
            m_trigger = trigger;
            vlog(QStringLiteral("Hotkey: raccourci du portail changé par le bureau : %1")
                     .arg(shownTrigger(m_trigger)));
            if (m_callbacks.triggerChanged)
                m_callbacks.triggerChanged();
        });
    m_portal->watchSessionClosed(m_session, [this] { onSessionClosed(); });
}

// 2. BindShortcuts: the desktop may ask the user which keys to use.
void PortalHotkeySource::bind()
{
    const PortalShortcutList shortcuts{
        {shortcutId(),
         {{QStringLiteral("description"), shortcutDescription()},
          {QStringLiteral("preferred_trigger"), m_chord.portalTrigger()}}}};
    const quint64 generation = m_generation;
    m_portal->request(
        kGlobalShortcuts, QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts),
         QString()},
        {}, m_bindTimeout, [this, generation](const PortalResponse &response) {
            if (generation != m_generation)
                return;
            if (!response.answered())
                return refuse(response.error);
            if (response.code != 0)
                return refuse(
                    response.code == 1
                        ? QStringLiteral("liaison refusée par l'utilisateur")
                        : QStringLiteral("BindShortcuts a échoué (%1)").arg(response.code));
            bool found = false;
            const QString trigger = triggerOf(
                qdbus_cast<PortalShortcutList>(
                    response.results.value(QStringLiteral("shortcuts")).value<QDBusArgument>()),
                &found);
            if (!found)
                return refuse(QStringLiteral("le bureau n'a pas lié le raccourci"));
            m_trigger = trigger;
            m_state = State::Bound;
            vlog(
                QStringLiteral("Hotkey: raccourci du portail lié : %1").arg(shownTrigger(trigger)));
            // A copy: the owner may stop this source from its handler.
            if (const auto settled = m_callbacks.settled)
                settled(true);
        });
}

void PortalHotkeySource::refuse(const QString &why)
{
    vlog(QStringLiteral("Hotkey: portail GlobalShortcuts indisponible — ") + why);
    endOpening();
}

void PortalHotkeySource::endOpening()
{
    const bool wasOpening = m_state == State::Opening;
    dropSession();
    // A copy: the owner drops this source from its handler.
    if (const auto settled = m_callbacks.settled; wasOpening && settled)
        settled(false);
}

void PortalHotkeySource::onSessionClosed()
{
    vlog(QStringLiteral("Hotkey: session GlobalShortcuts fermée par le bureau"));
    m_session.clear(); // already closed: nothing to ask the portal
    if (m_state == State::Opening)
        return endOpening();
    const bool wasBound = m_state == State::Bound;
    dropSession();
    if (!wasBound || !m_started)
        return;
    // A chord held when the session went is let go; then the owner is told.
    if (m_callbacks.chordChanged)
        m_callbacks.chordChanged(false);
    const quint64 generation = m_generation;
    QTimer::singleShot(0, m_portal.get(), [this, generation] {
        if (generation == m_generation && m_started && m_callbacks.disabled)
            m_callbacks.disabled();
    });
}

} // namespace vesper
