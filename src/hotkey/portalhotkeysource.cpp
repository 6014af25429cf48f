// GlobalShortcuts portal back end of the hotkey.
//
// CreateSession, ListShortcuts, and BindShortcuts only when the desktop does
// not hold our shortcut yet; the desktop may show a dialog before it answers,
// so every step runs from the event loop and the outcome is reported through
// the `settled` callback. Activated and Deactivated come on the portal object
// for every session of this client: only ours, for our id, count.
#include "hotkey/portalhotkeysource.h"

#include "core/vesperlogger.h"
#include "desktop/portalclient.h"
#include "store/settingsstore.h"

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

PortalBindMemory PortalBindMemory::stored()
{
    return {[] { return SettingsStore::shared().portalShortcutAsked(); },
            [] { SettingsStore::shared().setPortalShortcutAsked(true); }};
}

PortalHotkeySource::PortalHotkeySource(QDBusConnection bus, std::chrono::milliseconds bindTimeout,
                                       PortalBindMemory memory)
    : m_portal(std::make_unique<PortalClient>(std::move(bus)))
    , m_bindTimeout(bindTimeout)
    , m_memory(std::move(memory))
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

QString PortalHotkeySource::sessionToken()
{
    return QStringLiteral("vesper");
}

bool PortalHotkeySource::start(const HotkeyChord &chord, Callbacks callbacks)
{
    // A session still open is kept, whatever the chord: registering again
    // (the mode changed, access granted) does not make the desktop bind,
    // and maybe ask, once more.
    stop();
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
    // A session being bound is kept too: starting again waits for the same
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

bool PortalHotkeySource::chooseKeys()
{
    if (m_binding)
        return true; // the desktop is asked already
    vlog(QStringLiteral("Hotkey: choix du raccourci demandé au bureau"));
    m_chooseWanted = true;
    if (!m_started)
        return true; // asked at the next start
    switch (m_state) {
    case State::Bound:
        bind();
        return true;
    case State::Opening:
        return true; // asked once the desktop has listed what it holds
    case State::Closed:
        break;
    }
    return enable();
}

void PortalHotkeySource::dropSession()
{
    ++m_generation; // answers to the dropped session's requests are ignored
    m_portal->closeSession(std::exchange(m_session, {}));
    m_state = State::Closed;
    m_binding = false;
    m_trigger.clear();
}

// 1. CreateSession, with the shortcut (KDE 5.27 registers it from there and
// keeps the keys its user chose; later desktops take it from BindShortcuts).
void PortalHotkeySource::open()
{
    dropSession();
    if (!m_portal->isConnected())
        return refuse(QStringLiteral("pas de bus de session"));
    m_state = State::Opening;
    const PortalShortcutList shortcuts{
        {shortcutId(),
         {{QStringLiteral("description"), shortcutDescription()},
          {QStringLiteral("preferred_trigger"), m_chord.portalTrigger()}}}};
    const quint64 generation = m_generation;
    m_portal->createSession(
        kGlobalShortcuts,
        {{QStringLiteral("session_handle_token"), sessionToken()},
         {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts)}},
        std::min(m_bindTimeout, kPortalStepTimeout),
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
            list(false);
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

// 2. ListShortcuts: what the desktop holds for this application. Ours there
// is bound (its keys may be unknown to us: "touches non précisées").
void PortalHotkeySource::list(bool afterBind)
{
    const quint64 generation = m_generation;
    m_portal->request(
        kGlobalShortcuts, QStringLiteral("ListShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(m_session))}, {},
        std::min(m_bindTimeout, kPortalStepTimeout),
        [this, generation, afterBind](const PortalResponse &response) {
            if (generation != m_generation)
                return;
            if (!response.answered())
                return afterBind ? bindFailed(response.error) : refuse(response.error);
            bool found = false;
            const QString trigger =
                response.code == 0
                    ? triggerOf(qdbus_cast<PortalShortcutList>(
                                    response.results.value(QStringLiteral("shortcuts"))
                                        .value<QDBusArgument>()),
                                &found)
                    : QString();
            if (afterBind)
                return found ? bound(trigger, false)
                             : bindFailed(QStringLiteral("le bureau n'a pas lié le raccourci"));
            if (found && !m_chooseWanted)
                return bound(trigger, true);
            if (m_chooseWanted || !m_memory.askedBefore || !m_memory.askedBefore())
                return bind();
            refuse(QStringLiteral("raccourci pas encore lié ; « Choisir le raccourci… » dans les "
                                  "réglages le demande au bureau"));
        });
}

// 3. BindShortcuts: the desktop may ask the user which keys to use.
void PortalHotkeySource::bind()
{
    m_chooseWanted = false;
    m_binding = true;
    if (m_memory.rememberAsked)
        m_memory.rememberAsked();
    vlog(QStringLiteral("Hotkey: liaison du raccourci demandée au bureau"));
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
            m_binding = false;
            if (!response.answered())
                return bindFailed(response.error);
            if (response.code != 0)
                return bindFailed(
                    response.code == 1
                        ? QStringLiteral("liaison refusée par l'utilisateur")
                        : QStringLiteral("BindShortcuts a échoué (%1)").arg(response.code));
            bool found = false;
            const QString trigger = triggerOf(
                qdbus_cast<PortalShortcutList>(
                    response.results.value(QStringLiteral("shortcuts")).value<QDBusArgument>()),
                &found);
            if (!found)
                return list(true); // what the desktop holds now
            bound(trigger, false);
        });
}

void PortalHotkeySource::bound(const QString &trigger, bool alreadyBound)
{
    if (m_state == State::Bound) {
        // The user chose again: the keys may have changed.
        if (trigger == m_trigger)
            return;
        m_trigger = trigger;
        vlog(QStringLiteral("Hotkey: raccourci du portail changé par le bureau : %1")
                 .arg(shownTrigger(m_trigger)));
        if (m_started && m_callbacks.triggerChanged)
            m_callbacks.triggerChanged();
        return;
    }
    m_trigger = trigger;
    m_state = State::Bound;
    vlog((alreadyBound ? QStringLiteral("Hotkey: raccourci du portail déjà lié : %1")
                       : QStringLiteral("Hotkey: raccourci du portail lié : %1"))
             .arg(shownTrigger(trigger)));
    // A copy: the owner may stop this source from its handler.
    if (const auto settled = m_callbacks.settled; m_started && settled)
        settled(true);
}

void PortalHotkeySource::bindFailed(const QString &why)
{
    m_binding = false;
    if (m_state != State::Bound)
        return refuse(why);
    // Asked again by the user: the shortcut bound before stays.
    vlog(QStringLiteral("Hotkey: portail GlobalShortcuts — %1 ; raccourci inchangé").arg(why));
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
