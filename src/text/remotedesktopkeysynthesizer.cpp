// RemoteDesktop portal back end of the paste shortcut (GNOME, KDE Plasma).
//
// One portal session is opened at launch and kept: CreateSession, then
// SelectDevices (keyboard), then Start, where the desktop asks the user's
// consent. Each step answers through a Response signal on a request object
// whose path is known in advance, so the signal is subscribed before the call.
#include "text/keysynthesizer.h"

#include "core/vesperlogger.h"
#include "desktop/waylandconnection.h"
#include "text/seatkeymap.h"
#include "text/typingplan.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QSettings>
#include <QTimer>

#include <functional>

namespace vesper {

namespace {

// Names of the portal service and object, and of its RemoteDesktop, Request and Session
// interfaces.
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
/// Where the restore token of the portal (1.17 and later) is kept.
const QString kRestoreTokenKey = QStringLiteral("remoteDesktopRestoreToken");

// Keyboard bit of the portal's device mask, used both to ask for the keyboard and to check the
// grant in the results of Start.
constexpr std::uint32_t kKeyboardDevice = 1;
/// Keep the permission until the user revokes it.
constexpr std::uint32_t kPersistUntilRevoked = 2;

} // namespace

/// Waits for the Response signal of one portal request and hands it on once.
class PortalRequest : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(std::uint32_t, const QVariantMap &)>;
    // Subscribes to Response on the request path as soon as it is built;
    // RemoteDesktopSession::call builds it before sending the method, so an early answer is not
    // missed.
    PortalRequest(QDBusConnection bus, QString path, Handler handler, QObject *parent)
        : QObject(parent)
        , m_bus(std::move(bus))
        , m_path(std::move(path))
        , m_handler(std::move(handler))
    {
        m_bus.connect(kPortalService, m_path, kRequest, QStringLiteral("Response"), this,
                      SLOT(onResponse(uint, QVariantMap)));
    }
    // Unsubscribes, so a deleted request never receives a late Response.
    ~PortalRequest() override
    {
        m_bus.disconnect(kPortalService, m_path, kRequest, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap)));
    }

private Q_SLOTS:
    // The handler is moved out before deleteLater, so a second Response finds it empty and does
    // nothing; the object lives until the event loop deletes it, so the handler may start new
    // requests or fail the session from here.
    void onResponse(uint response, const QVariantMap &results)
    {
        Handler handler = std::move(m_handler);
        deleteLater();
        if (handler)
            handler(response, results);
    }

private:
    QDBusConnection m_bus;
    QString m_path;
    Handler m_handler;
};

// Holds one RemoteDesktop portal session and its state machine. open() moves Closed to Opening,
// and the three steps then settle on Started, Refused or Failed; a session the desktop closes
// returns to Closed. Keys are sent only in Started, and callbacks queued during Opening run when
// any other state is reached.
class RemoteDesktopSession : public QObject
{
    Q_OBJECT

public:
    enum class State { Closed, Opening, Started, Refused, Failed };

    RemoteDesktopSession(QDBusConnection bus, RemoteDesktopOptions options)
        : m_bus(std::move(bus))
        , m_options(std::move(options))
    {
        qRegisterMetaType<QDBusObjectPath>();
        // One timer bounds the whole opening; open() starts it and setState stops it on any state
        // other than Opening.
        m_stepTimeout.setSingleShot(true);
        // The consent dialog waits on the user: a bounded wait all the same.
        connect(&m_stepTimeout, &QTimer::timeout, this, [this] {
            // A timeout that fires after the session has settled is ignored.
            if (m_state == State::Opening)
                fail(QStringLiteral("le portail n'a pas répondu"));
        });
    }

    State state() const { return m_state; }

    /// Starts opening a session unless one is open or opening.
    void open()
    {
        // Refused and Failed are not final: a later open() tries again from the start.
        if (m_state == State::Opening || m_state == State::Started)
            return;
        // Failing here sets the state to Failed and, through setState, runs any waiting callbacks.
        if (!m_bus.isConnected()) {
            fail(QStringLiteral("pas de bus de session"));
            return;
        }
        setState(State::Opening);
        m_stepTimeout.start(m_options.consentTimeout);
        // Read with a blocking call before the first step, since SelectDevices needs the version
        // to decide whether to ask for persistence.
        m_version = portalVersion();
        // Two separate random tokens: one names the request object whose Response answers
        // CreateSession, the other names the session object.
        const QString token = newToken();
        const QString sessionToken = newToken();
        call(QStringLiteral("CreateSession"),
             {QVariantMap{{QStringLiteral("handle_token"), token},
                          {QStringLiteral("session_handle_token"), sessionToken}}},
             token, [this](std::uint32_t response, const QVariantMap &results) {
                 // Response 0 is success; any other code fails the whole opening.
                 if (response != 0)
                     return fail(QStringLiteral("CreateSession a échoué (%1)").arg(response));
                 m_session = results.value(QStringLiteral("session_handle")).toString();
                 // Watching Closed lets a session that the desktop ends be reopened on the next
                 // paste.
                 m_bus.connect(kPortalService, m_session, kSession, QStringLiteral("Closed"), this,
                               SLOT(onSessionClosed()));
                 selectDevices();
             });
    }

    /// Runs `then` once the session is started or has failed, from the
    /// event loop; opens it first if needed.
    void afterOpening(std::function<void()> then)
    {
        // Closed, Refused and Failed all start a new opening; after open() the state is Opening,
        // or Failed when there is no bus.
        if (m_state != State::Started && m_state != State::Opening)
            open();
        if (m_state == State::Opening) {
            m_waiting.push_back(std::move(then));
            return;
        }
        // When the session has already settled, `then` still runs from the event loop rather than
        // inside this call, so callers see the same ordering in both cases.
        QTimer::singleShot(0, this, std::move(then));
    }

    /// Sends the keys one after the other: the frontend handles each call on
    /// a thread of its own, so a key is sent only once the previous one has
    /// been taken. `done` learns whether all of them went out.
    void sendKeys(std::vector<SyntheticKey> events, KeysDone done, std::size_t next = 0)
    {
        // Checked again at every step, so a session that closes midway ends the sequence as
        // Unavailable.
        if (m_state != State::Started)
            return finishKeysLater(std::move(done), KeysResult::Unavailable);
        if (next >= events.size())
            return finishKeysLater(std::move(done), KeysResult::Sent);
        // Copied out before events is moved into the lambda below.
        const SyntheticKey event = events[next];
        QDBusMessage message = QDBusMessage::createMethodCall(
            kPortalService, kPortalPath, kRemoteDesktop, QStringLiteral("NotifyKeyboardKeycode"));
        // The portal takes evdev codes: X key codes less 8.
        message << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap{}
                << static_cast<int>(event.keycode - 8)
                << static_cast<std::uint32_t>(event.press ? 1 : 0);
        // The watcher is parented to the session and freed with deleteLater once its reply is
        // handled.
        auto *watcher =
            new QDBusPendingCallWatcher(m_bus.asyncCall(message, m_options.callTimeoutMs), this);
        connect(
            watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, events = std::move(events), done = std::move(done), next]() mutable {
                watcher->deleteLater();
                // The first refused key stops the sequence; the keys after it, releases included,
                // are not sent.
                if (watcher->isError()) {
                    vlog(QStringLiteral("Paste: ERREUR portail RemoteDesktop — touche refusée : ") +
                         watcher->error().message());
                    return finishKeysLater(std::move(done), KeysResult::Unavailable);
                }
                // The next key goes out only from the reply handler of this one, with the vector
                // and the callback moved along at each step.
                sendKeys(std::move(events), std::move(done), next + 1);
            });
    }

    /// Types keysyms (press and release each, in order) one call after the
    /// other, as sendKeys does; the desktop finds the keys in its layout.
    void sendKeysyms(std::vector<std::uint32_t> keysyms, KeysDone done, std::size_t next = 0)
    {
        if (m_state != State::Started)
            return finishKeysLater(std::move(done), KeysResult::Unavailable);
        // Each keysym takes two steps, so step next uses keysym next / 2 and even steps are
        // presses; for example, two keysyms give steps 0 to 3: press k0, release k0, press k1,
        // release k1.
        if (next >= keysyms.size() * 2)
            return finishKeysLater(std::move(done), KeysResult::Sent);
        const bool press = next % 2 == 0;
        QDBusMessage message = QDBusMessage::createMethodCall(
            kPortalService, kPortalPath, kRemoteDesktop, QStringLiteral("NotifyKeyboardKeysym"));
        message << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap{}
                << static_cast<int>(keysyms[next / 2]) << static_cast<std::uint32_t>(press ? 1 : 0);
        auto *watcher =
            new QDBusPendingCallWatcher(m_bus.asyncCall(message, m_options.callTimeoutMs), this);
        connect(
            watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, keysyms = std::move(keysyms), done = std::move(done), next]() mutable {
                watcher->deleteLater();
                if (watcher->isError()) {
                    vlog(QStringLiteral("Paste: ERREUR portail RemoteDesktop — frappe refusée : ") +
                         watcher->error().message());
                    return finishKeysLater(std::move(done), KeysResult::Unavailable);
                }
                sendKeysyms(std::move(keysyms), std::move(done), next + 1);
            });
    }

Q_SIGNALS:
    // Emitted on every state change except into Opening, Closed included.
    void settled();

private Q_SLOTS:
    void onSessionClosed()
    {
        if (m_session.isEmpty())
            return; // a session already given up (refused, failed)
        vlog(QStringLiteral("Paste: session RemoteDesktop fermée par le bureau ; rouverte au "
                            "prochain collage"));
        m_bus.disconnect(kPortalService, m_session, kSession, QStringLiteral("Closed"), this,
                         SLOT(onSessionClosed()));
        // With the handle cleared and the state Closed, the next afterOpening creates a fresh
        // session.
        m_session.clear();
        setState(State::Closed);
    }

private:
    using Handler = PortalRequest::Handler;

    void selectDevices()
    {
        const QString token = newToken();
        QVariantMap options{{QStringLiteral("handle_token"), token},
                            {QStringLiteral("types"), QVariant::fromValue(kKeyboardDevice)}};
        // Persistence and the restore token are sent only to portal version 2 or later.
        if (m_version >= 2) {
            options.insert(QStringLiteral("persist_mode"),
                           QVariant::fromValue(kPersistUntilRevoked));
            // A token saved by an earlier Start is offered so the desktop can restore the earlier
            // grant.
            const QString restore = QSettings().value(kRestoreTokenKey).toString();
            if (!restore.isEmpty())
                options.insert(QStringLiteral("restore_token"), restore);
        }
        call(QStringLiteral("SelectDevices"),
             {QVariant::fromValue(QDBusObjectPath(m_session)), options}, token,
             [this](std::uint32_t response, const QVariantMap &) {
                 if (response != 0)
                     return fail(QStringLiteral("SelectDevices a échoué (%1)").arg(response));
                 start();
             });
    }

    void start()
    {
        const QString token = newToken();
        call(QStringLiteral("Start"),
             {QVariant::fromValue(QDBusObjectPath(m_session)), QString(),
              QVariantMap{{QStringLiteral("handle_token"), token}}},
             token, [this](std::uint32_t response, const QVariantMap &results) {
                 // Response 1 is treated as the user declining: the session is closed and left
                 // Refused rather than Failed, so callers can report a refusal.
                 if (response == 1) {
                     vlog(QStringLiteral(
                         "Paste: ERREUR — contrôle du clavier refusé par "
                         "l'utilisateur (portail RemoteDesktop) ; accepter la demande "
                         "de contrôle à distance au prochain collage"));
                     closeSession();
                     setState(State::Refused);
                     return;
                 }
                 if (response != 0)
                     return fail(QStringLiteral("Start a échoué (%1)").arg(response));
                 const std::uint32_t devices = results.value(QStringLiteral("devices")).toUInt();
                 // The desktop may grant fewer devices than were asked for, and without the
                 // keyboard the session is of no use.
                 if ((devices & kKeyboardDevice) == 0)
                     return fail(QStringLiteral("le clavier n'a pas été accordé"));
                 const QString restore = results.value(QStringLiteral("restore_token")).toString();
                 // Each Start that returns a token overwrites the stored one.
                 if (!restore.isEmpty())
                     QSettings().setValue(kRestoreTokenKey, restore);
                 vlog(QStringLiteral("Paste: session RemoteDesktop ouverte (portail v%1)")
                          .arg(m_version));
                 setState(State::Started);
             });
    }

    /// Calls a RemoteDesktop method whose answer comes as a Response signal
    /// on the request object named by `token`. Never blocks: the frontend
    /// may itself wait on the desktop before it answers.
    void call(const QString &method, const QVariantList &args, const QString &token,
              Handler handler)
    {
        // The request is built, and so subscribed, before the call goes out, since the Response
        // can arrive before the method's own reply.
        auto *request = new PortalRequest(m_bus, requestPath(token), std::move(handler), this);
        QDBusMessage message =
            QDBusMessage::createMethodCall(kPortalService, kPortalPath, kRemoteDesktop, method);
        message.setArguments(args);
        auto *watcher =
            new QDBusPendingCallWatcher(m_bus.asyncCall(message, m_options.callTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, watcher, request = QPointer<PortalRequest>(request), method] {
                    watcher->deleteLater();
                    // A successful reply carries only the request handle; the real answer comes
                    // through the Response signal.
                    if (!watcher->isError())
                        return;
                    // After an error no Response will come, so the request is deleted here;
                    // deleting through a null QPointer does nothing.
                    delete request.data();
                    fail(method + QStringLiteral(" : ") + watcher->error().message());
                });
    }

    void closeSession()
    {
        // With no handle there is nothing to close, so fail and Start can call this more than
        // once.
        if (m_session.isEmpty())
            return;
        // Unsubscribing first keeps the Closed signal caused by this Close away from
        // onSessionClosed.
        m_bus.disconnect(kPortalService, m_session, kSession, QStringLiteral("Closed"), this,
                         SLOT(onSessionClosed()));
        // The reply to Close is not awaited.
        m_bus.asyncCall(QDBusMessage::createMethodCall(kPortalService, m_session, kSession,
                                                       QStringLiteral("Close")));
        m_session.clear();
    }

    void fail(const QString &why)
    {
        vlog(QStringLiteral("Paste: ERREUR portail RemoteDesktop — ") + why);
        closeSession();
        setState(State::Failed);
    }

    void setState(State state)
    {
        m_state = state;
        // Every settled state stops the timeout, reports consent only for Started or Refused, and
        // releases the waiting callbacks.
        if (state != State::Opening) {
            m_stepTimeout.stop();
            if (m_options.onConsent && (state == State::Started || state == State::Refused))
                m_options.onConsent(state == State::Started);
            Q_EMIT settled();
            // Swapped out before running, so a callback that calls afterOpening again queues into
            // a fresh list rather than the one being iterated.
            std::vector<std::function<void()>> waiting;
            waiting.swap(m_waiting);
            for (auto &then : waiting)
                then();
        }
    }

    // A failed or empty version reply counts as version 1, which turns persistence off.
    std::uint32_t portalVersion()
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            kPortalService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << kRemoteDesktop << QStringLiteral("version");
        const QDBusMessage reply = m_bus.call(get, QDBus::Block, m_options.callTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return 1;
        return reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
    }

    QString requestPath(const QString &token) const
    {
        // The unique connection name loses its leading colon and has its dots replaced by
        // underscores; for example, :1.42 becomes 1_42.
        QString sender = m_bus.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    }

    static QString newToken()
    {
        // A fixed prefix followed by a random 32-bit number in decimal.
        return QStringLiteral("vesper%1").arg(QRandomGenerator::global()->generate());
    }

    QDBusConnection m_bus;
    RemoteDesktopOptions m_options;
    State m_state = State::Closed;
    QString m_session;
    std::uint32_t m_version = 1;
    QTimer m_stepTimeout;
    std::vector<std::function<void()>> m_waiting;
};

namespace {

// Adapts the session to KeySynthesizer and resolves key codes from the seat's current keymap at
// each paste.
class RemoteDesktopKeySynthesizer : public KeySynthesizer
{
public:
    RemoteDesktopKeySynthesizer(QDBusConnection bus, RemoteDesktopOptions options,
                                std::shared_ptr<WaylandConnection> wayland)
        : m_session(std::move(bus), std::move(options))
        , m_keymap(std::move(wayland))
    {
        m_session.open(); // the consent is asked at launch, not at the first paste
    }

    void typeText(const QString &text, KeysDone done) override
    {
        m_session.afterOpening(
            [this, keysyms = keysymsForText(text), done = std::move(done)]() mutable {
                using State = RemoteDesktopSession::State;
                // A session that ended Refused is reported as Refused; Failed or Closed is
                // reported as Unavailable.
                if (m_session.state() != State::Started) {
                    const bool refused = m_session.state() == State::Refused;
                    return finishKeysLater(std::move(done),
                                           refused ? KeysResult::Refused : KeysResult::Unavailable);
                }
                m_session.sendKeysyms(std::move(keysyms), std::move(done));
            });
    }

    void sendPasteChord(PasteChord chord, KeysDone done) override
    {
        // A session the desktop closed is opened again here.
        m_session.afterOpening([this, chord, done = std::move(done)]() mutable {
            using State = RemoteDesktopSession::State;
            if (m_session.state() != State::Started) {
                const bool refused = m_session.state() == State::Refused;
                return finishKeysLater(std::move(done),
                                       refused ? KeysResult::Refused : KeysResult::Unavailable);
            }
            // The keymap is read once the session is ready, so a layout change between two pastes
            // is picked up.
            const KeymapKeys keys = keymapKeys(m_keymap.current());
            KeyboardSnapshot keyboard;
            // Zero codes from the keymap are left out, so pasteEvents sees no Control key rather
            // than key 0.
            if (keys.control)
                keyboard.controlKeys.push_back(keys.control);
            if (keys.shift)
                keyboard.shiftKeys.push_back(keys.shift);
            keyboard.pasteKey = keys.paste;
            keyboard.insertKey = keys.insert;
            std::vector<SyntheticKey> events = pasteEvents(keyboard, chord);
            // With no usable keys the paste is reported as Unavailable without a single portal
            // call.
            if (events.empty())
                return finishKeysLater(std::move(done), KeysResult::Unavailable);
            m_session.sendKeys(std::move(events), std::move(done));
        });
    }

private:
    RemoteDesktopSession m_session;
    SeatKeymap m_keymap;
};

} // namespace

std::unique_ptr<KeySynthesizer>
makeRemoteDesktopKeySynthesizer(QDBusConnection bus, RemoteDesktopOptions options,
                                std::shared_ptr<WaylandConnection> wayland)
{
    return std::make_unique<RemoteDesktopKeySynthesizer>(std::move(bus), std::move(options),
                                                         std::move(wayland));
}

} // namespace vesper

#include "remotedesktopkeysynthesizer.moc"
