#pragma once

#include "hotkey/hotkeyeventsource.h"

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace vesper {

using namespace std::chrono_literals;

/// How long the desktop may take to bind the shortcut (it may show a dialog).
inline constexpr std::chrono::milliseconds kPortalBindTimeout = 60s;

class PortalClient;

/// Whether the desktop was ever asked to bind the shortcut. Binding may show
/// a dialog (GNOME) or open the desktop's settings (KDE): the desktop is
/// asked on its own once ever, at the first launch, then only when the user
/// asks (chooseKeys()).
struct PortalBindMemory {
    std::function<bool()> askedBefore;
    std::function<void()> rememberAsked;

    /// Kept in the settings ("portalShortcutAsked").
    static PortalBindMemory stored();
};

/// Push-to-talk through the desktop portal's global shortcuts (KDE Plasma,
/// GNOME 48 and later, Hyprland): a session with one shortcut, "Dictée
/// (maintenir)", whose Activated and Deactivated signals are the chord held
/// and released. A portal shortcut needs a key besides modifiers, so the
/// preferred trigger is the chord plus Space when it has no key; the desktop
/// decides what it binds, and boundTrigger() says what that is.
///
/// The desktop keeps the shortcut across launches under the application's id
/// (ApplicationIdentity) and the session's fixed token: each start opens a
/// session (CreateSession, carrying the shortcut: KDE 5.27 registers it from
/// there) and lists what the desktop holds (ListShortcuts). Ours listed is
/// bound — nothing is asked. Otherwise BindShortcuts asks the desktop, on its
/// own only the first time ever (PortalBindMemory), else when the user asks
/// (chooseKeys()); without it the source is refused and the next back end
/// serves. A BindShortcuts answer without our shortcut (KDE 5.27, which opens
/// its settings page instead) is followed by one more listing.
///
/// start() and enable() return at once while the desktop answers, and the
/// `settled` callback says later whether it bound the shortcut; "disabled"
/// means that the desktop closed the session, and enable() opens a new one.
/// stop() keeps a bound session, or one being bound (nothing is reported
/// while stopped), and so does a start with another chord: the keys are the
/// desktop's, the chord only the preference for a first binding. Destruction
/// closes the session.
class PortalHotkeySource : public HotkeyEventSource
{
public:
    PortalHotkeySource(QDBusConnection bus, std::chrono::milliseconds bindTimeout,
                       PortalBindMemory memory = PortalBindMemory::stored());
    ~PortalHotkeySource() override;

    bool start(const HotkeyChord &chord, Callbacks callbacks) override;
    void stop() override;
    bool isEnabled() override;
    bool enable() override;
    QString boundTrigger() const override;
    QString listenerName() const override { return QStringLiteral("raccourci du portail"); }
    bool chooseKeys() override;
    bool canChooseKeys() const override { return true; }

    /// The shortcut's id and description as given to the portal.
    static QString shortcutId();
    static QString shortcutDescription();
    /// The session's handle token, the same at every launch: KDE 5.27 names
    /// the shortcut's group after the application's id and this token.
    static QString sessionToken();

private:
    enum class State { Closed, Opening, Bound };

    void open();
    void watchSession();
    void list(bool afterBind);
    void bind();
    void bound(const QString &trigger, bool alreadyBound);
    void bindFailed(const QString &why);
    void refuse(const QString &why);
    void endOpening();
    void onSessionClosed();
    void dropSession();

    std::unique_ptr<PortalClient> m_portal;
    std::chrono::milliseconds m_bindTimeout;
    PortalBindMemory m_memory;
    HotkeyChord m_chord;
    Callbacks m_callbacks;
    State m_state = State::Closed;
    QString m_session;
    QString m_trigger;
    /// Counts sessions given up: an answer for an older one is ignored.
    quint64 m_generation = 0;
    bool m_started = false;
    /// The user asked to choose the keys: BindShortcuts at the next chance.
    bool m_chooseWanted = false;
    /// A BindShortcuts is under way.
    bool m_binding = false;
};

} // namespace vesper
