// RemoteDesktop portal back end of the paste shortcut (GNOME, KDE Plasma).
//
// One portal session is opened at the first paste that needs it and kept:
// CreateSession, then SelectDevices (keyboard), then Start, where the desktop
// asks the user's consent. The keys then go out one NotifyKeyboardKeycode
// call at a time.
#include "output/portal/remotedesktopkeysynthesizer.h"

#include "core/vesperlogger.h"
#include "desktop/portalclient.h"
#include "desktop/remotedesktopneeds.h"
#include "desktop/waylandconnection.h"
#include "output/typingplan.h"
#include "output/wayland/seatkeymap.h"

#include <QDBusObjectPath>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace vesper {

namespace {

const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
/// Where the restore token of the portal (1.17 and later) is kept.
const QString kRestoreTokenKey = QStringLiteral("remoteDesktopRestoreToken");

constexpr std::uint32_t kKeyboardDevice = 1;
/// Keep the permission until the user revokes it.
constexpr std::uint32_t kPersistUntilRevoked = 2;

QString failureOf(const QString &method, const PortalResponse &response)
{
    return response.answered() ? QStringLiteral("%1 a échoué (%2)").arg(method).arg(response.code)
                               : response.error;
}

class RemoteDesktopKeySynthesizer : public KeySynthesizer
{
public:
    RemoteDesktopKeySynthesizer(QDBusConnection bus, RemoteDesktopOptions options,
                                std::shared_ptr<WaylandConnection> wayland)
        : m_portal(std::move(bus))
        , m_options(options)
        , m_keymap(std::move(wayland))
    {
        m_consentNotice.setSingleShot(true);
        QObject::connect(&m_consentNotice, &QTimer::timeout, this, [this] { onConsentPending(); });
        // Nothing is asked at launch: the first paste that needs the keyboard opens the session.
    }

    ~RemoteDesktopKeySynthesizer() override { m_portal.closeSession(m_session); }

    KeyboardAccess access() const override { return m_access; }

    void sendPasteChord(PasteChord chord, KeysDone done) override
    {
        whenStarted([this, chord](KeysDone then) { sendPaste(chord, std::move(then)); },
                    std::move(done));
    }

    void typeText(const QString &text, KeysDone done) override
    {
        typeOnLayout(text, std::move(done));
    }

    QString untypeable(const QString &text) override { return beyondLayout(text); }

private:
    /// Keys to send once the session has started, and who learns otherwise.
    struct Waiting {
        std::function<void(KeysDone)> send;
        KeysDone done;
    };

    /// Runs `send` now if the session is started, else once it is; a
    /// session the desktop closed, or one the user refused, is asked for again.
    void whenStarted(std::function<void(KeysDone)> send, KeysDone done)
    {
        if (m_state == State::Started)
            return send(std::move(done));
        if (m_state != State::Opening)
            open();
        if (m_state != State::Opening)
            return finishKeysLater(std::move(done), KeysResult::Unavailable);
        if (m_consentPending)
            return finishKeysLater(std::move(done), KeysResult::AwaitingConsent);
        m_waiting.push_back({std::move(send), std::move(done)});
    }

    enum class State { Closed, Opening, Started, Refused, Failed };

    // 1. The portal's version says whether the permission can be kept.
    void open()
    {
        if (!m_portal.isConnected())
            return fail(QStringLiteral("pas de bus de session"));
        if (m_access == KeyboardAccess::NotAsked)
            vlog(QStringLiteral("Paste: portail RemoteDesktop — accès au clavier demandé au "
                                "bureau (premier collage)"));
        m_state = State::Opening;
        m_portal.readVersion(kRemoteDesktop, [this](std::uint32_t version) {
            m_version = std::max<std::uint32_t>(version, 1);
            createSession();
        });
    }

    // 2. CreateSession.
    void createSession()
    {
        m_portal.createSession(
            kRemoteDesktop, {}, kPortalStepTimeout,
            [this](const QString &session, const PortalResponse &response) {
                if (session.isEmpty())
                    return failOpening(QStringLiteral("CreateSession"), response, true);
                m_session = session;
                m_portal.watchSessionClosed(session, [this] { onSessionClosed(); });
                selectDevices();
            });
    }

    // 3. SelectDevices: the keyboard alone, kept until revoked where the portal can.
    void selectDevices()
    {
        QVariantMap options{{QStringLiteral("types"), QVariant::fromValue(kKeyboardDevice)}};
        if (m_version >= 2) {
            options.insert(QStringLiteral("persist_mode"),
                           QVariant::fromValue(kPersistUntilRevoked));
            const QString restore = QSettings().value(kRestoreTokenKey).toString();
            if (!restore.isEmpty())
                options.insert(QStringLiteral("restore_token"), restore);
        }
        m_portal.request(kRemoteDesktop, QStringLiteral("SelectDevices"),
                         {QVariant::fromValue(QDBusObjectPath(m_session))}, options,
                         kPortalStepTimeout, [this](const PortalResponse &response) {
                             if (!response.succeeded())
                                 return fail(failureOf(QStringLiteral("SelectDevices"), response));
                             start();
                         });
    }

    // 4. Start: the desktop asks the user, who may take a while or refuse.
    void start()
    {
        setAccess(KeyboardAccess::AwaitingConsent);
        m_consentNotice.start(m_options.consentNoticeDelay);
        m_portal.request(
            kRemoteDesktop, QStringLiteral("Start"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QString()}, {},
            m_options.consentTimeout, [this](const PortalResponse &response) {
                if (response.cancelledByUser()) {
                    vlog(QStringLiteral("Paste: ERREUR — contrôle du clavier refusé par "
                                        "l'utilisateur (portail RemoteDesktop) ; accepter la "
                                        "demande de contrôle à distance au prochain collage"));
                    return settle(State::Refused, KeyboardAccess::Refused, KeysResult::Refused);
                }
                if (!response.succeeded())
                    return failOpening(QStringLiteral("Start"), response, false);
                const std::uint32_t devices =
                    response.results.value(QStringLiteral("devices")).toUInt();
                if ((devices & kKeyboardDevice) == 0)
                    return refuseWithoutKeyboard();
                keepRestoreToken(response);
                started();
            });
    }

    /// The grant came with the keyboard: the session serves until the
    /// desktop closes it, and the keys waiting go out.
    void started()
    {
        vlog(QStringLiteral("Paste: session RemoteDesktop ouverte (portail v%1)").arg(m_version));
        m_consentNotice.stop();
        m_consentPending = false;
        m_state = State::Started;
        setAccess(KeyboardAccess::Granted);
        std::vector<Waiting> waiting;
        waiting.swap(m_waiting);
        for (Waiting &keys : waiting)
            keys.send(std::move(keys.done));
    }

    /// From version 2 the portal may give a token that lets the next launch
    /// start without asking again.
    void keepRestoreToken(const PortalResponse &response)
    {
        const QString restore = response.results.value(QStringLiteral("restore_token")).toString();
        if (m_version >= 2 && !restore.isEmpty())
            QSettings().setValue(kRestoreTokenKey, restore);
    }

    /// The user accepted without the keyboard (GNOME's "Allow remote
    /// interaction" box left unticked): nothing can be typed, so this is a
    /// refusal, asked again at the next paste.
    void refuseWithoutKeyboard()
    {
        vlog(QStringLiteral("Paste: ERREUR portail RemoteDesktop — accordé sans le clavier : "
                            "cocher « Autoriser l'interaction à distance » (« Allow remote "
                            "interaction ») dans la demande du bureau, qui revient au prochain "
                            "collage"));
        settle(State::Refused, KeyboardAccess::Refused, KeysResult::Refused);
    }

    /// A step of the opening failed: the cause where the desktop's portal is
    /// known for it at that step (KDE's CreateSession without PipeWire),
    /// else the step and its code.
    void failOpening(const QString &step, const PortalResponse &response, bool knownCauses)
    {
        const QString what = failureOf(step, response);
        const auto pipeWire = [this] {
            return m_options.pipeWireRunning ? m_options.pipeWireRunning() : pipeWireRunning();
        };
        const QString cause = knownCauses && response.answered()
                                  ? remoteDesktopFailureCause(m_options.desktop, response.code,
                                                              response.code == 2 && pipeWire())
                                  : QString();
        fail(cause.isEmpty() ? what : cause + QStringLiteral(" [") + what + QLatin1Char(']'));
    }

    /// The user has been asked for a while: the pastes waiting are answered
    /// now rather than when (or if) the user answers.
    void onConsentPending()
    {
        m_consentPending = true;
        vlog(QStringLiteral("Paste: portail RemoteDesktop — en attente de l'accord de "
                            "l'utilisateur pour le clavier"));
        answerWaiting(KeysResult::AwaitingConsent);
    }

    void onSessionClosed()
    {
        vlog(QStringLiteral("Paste: session RemoteDesktop fermée par le bureau ; rouverte au "
                            "prochain collage"));
        m_session.clear();
        if (m_state == State::Started)
            m_state = State::Closed;
        else
            settle(State::Closed, KeyboardAccess::Unavailable, KeysResult::Unavailable);
    }

    void fail(const QString &why)
    {
        vlog(QStringLiteral("Paste: ERREUR portail RemoteDesktop — ") + why);
        settle(State::Failed, KeyboardAccess::Unavailable, KeysResult::Unavailable);
    }

    /// The opening ended without a session.
    void settle(State state, KeyboardAccess access, KeysResult waitingResult)
    {
        m_portal.closeSession(std::exchange(m_session, {}));
        m_consentNotice.stop();
        m_consentPending = false;
        m_state = state;
        setAccess(access);
        answerWaiting(waitingResult);
    }

    void answerWaiting(KeysResult result)
    {
        std::vector<Waiting> waiting;
        waiting.swap(m_waiting);
        for (Waiting &keys : waiting)
            finishKeysLater(std::move(keys.done), result);
    }

    void setAccess(KeyboardAccess access)
    {
        if (access == m_access)
            return;
        m_access = access;
        Q_EMIT accessChanged(access);
    }

    void sendPaste(PasteChord chord, KeysDone done)
    {
        const KeymapKeys keys = keymapKeys(m_keymap.current());
        KeyboardSnapshot keyboard;
        if (keys.control)
            keyboard.controlKeys.push_back(keys.control);
        if (keys.shift)
            keyboard.shiftKeys.push_back(keys.shift);
        keyboard.pasteKey = keys.paste;
        keyboard.insertKey = keys.insert;
        std::vector<SyntheticKey> events = pasteEvents(keyboard, chord);
        if (events.empty())
            return finishKeysLater(std::move(done), KeysResult::Unavailable);
        sendKeys(std::move(events), std::move(done), 0);
    }

    /// Sends the keys one after the other: the frontend handles each call on
    /// a thread of its own, so a key is sent only once the previous one has
    /// been taken. `done` learns whether all of them went out.
    void sendKeys(std::vector<SyntheticKey> events, KeysDone done, std::size_t next)
    {
        if (m_state != State::Started)
            return finishKeysLater(std::move(done), KeysResult::Unavailable);
        if (next >= events.size())
            return finishKeysLater(std::move(done), KeysResult::Sent);
        const SyntheticKey event = events[next];
        // The portal takes evdev codes: X key codes less 8.
        m_portal.call(kRemoteDesktop, QStringLiteral("NotifyKeyboardKeycode"),
                      {QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap{},
                       static_cast<int>(event.keycode - 8),
                       static_cast<std::uint32_t>(event.press ? 1 : 0)},
                      [this, events = std::move(events), done = std::move(done),
                       next](const QString &error) mutable {
                          if (!error.isEmpty()) {
                              vlog(QStringLiteral("Paste: ERREUR portail RemoteDesktop — touche "
                                                  "refusée : ") +
                                   error);
                              return finishKeysLater(std::move(done), KeysResult::Unavailable);
                          }
                          sendKeys(std::move(events), std::move(done), next + 1);
                      });
    }

    // Typing. The desktop finds each keysym's key in the user's layout and
    // drops (KDE Plasma, GNOME) or mistypes what it cannot reach there, so
    // a text is typed only when every character can be.

    /// The characters of `text` the layout in force lacks.
    QString beyondLayout(const QString &text)
    {
        return charactersBeyondLayout(m_keymap.current(), text);
    }

    /// Decided before anything is sent: a text with a character beyond the
    /// layout is refused whole.
    void typeOnLayout(const QString &text, KeysDone done)
    {
        if (!beyondLayout(text).isEmpty())
            return finishKeysLater(std::move(done), KeysResult::Unavailable);
        whenStarted(
            [this, keysyms = keysymsForText(text)](KeysDone then) mutable {
                sendKeysyms(std::move(keysyms), std::move(then), 0);
            },
            std::move(done));
    }

    /// Types keysyms (press and release each, in order) one call after the
    /// other, as sendKeys does; the desktop finds the keys in its layout.
    void sendKeysyms(std::vector<std::uint32_t> keysyms, KeysDone done, std::size_t next)
    {
        if (m_state != State::Started)
            return finishKeysLater(std::move(done), KeysResult::Unavailable);
        if (next >= keysyms.size() * 2)
            return finishKeysLater(std::move(done), KeysResult::Sent);
        const bool press = next % 2 == 0;
        // Read before the call: the callback below takes the list over.
        const int keysym = static_cast<int>(keysyms[next / 2]);
        m_portal.call(kRemoteDesktop, QStringLiteral("NotifyKeyboardKeysym"),
                      {QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap{}, keysym,
                       static_cast<std::uint32_t>(press ? 1 : 0)},
                      [this, keysyms = std::move(keysyms), done = std::move(done),
                       next](const QString &error) mutable {
                          if (!error.isEmpty()) {
                              vlog(QStringLiteral("Paste: ERREUR portail RemoteDesktop — frappe "
                                                  "refusée : ") +
                                   error);
                              return finishKeysLater(std::move(done), KeysResult::Unavailable);
                          }
                          sendKeysyms(std::move(keysyms), std::move(done), next + 1);
                      });
    }

    PortalClient m_portal;
    RemoteDesktopOptions m_options;
    SeatKeymap m_keymap;
    State m_state = State::Closed;
    KeyboardAccess m_access = KeyboardAccess::NotAsked;
    QString m_session;
    std::uint32_t m_version = 1;
    QTimer m_consentNotice;
    bool m_consentPending = false;
    std::vector<Waiting> m_waiting;
};

} // namespace

std::unique_ptr<KeySynthesizer>
makeRemoteDesktopKeySynthesizer(QDBusConnection bus, RemoteDesktopOptions options,
                                std::shared_ptr<WaylandConnection> wayland)
{
    return std::make_unique<RemoteDesktopKeySynthesizer>(std::move(bus), options,
                                                         std::move(wayland));
}

} // namespace vesper
