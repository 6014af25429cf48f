#pragma once

#include "hotkey/hotkeyeventsource.h"

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <memory>

namespace vesper {

using namespace std::chrono_literals;

/// How long the desktop may take to bind the shortcut (it may show a dialog).
inline constexpr std::chrono::milliseconds kPortalBindTimeout = 60s;

class PortalClient;

/// Push-to-talk through the desktop portal's global shortcuts (KDE Plasma,
/// GNOME 48 and later, Hyprland): a session bound with one shortcut,
/// "Dictée (maintenir)", whose Activated and Deactivated signals are the
/// chord held and released. A portal shortcut needs a key besides modifiers,
/// so the preferred trigger is the chord plus Space when it has no key; the
/// desktop decides what it binds, and boundTrigger() says what that is.
/// start() and enable() return at once while the desktop answers, and the
/// `settled` callback says later whether it bound the shortcut; "disabled"
/// means that the desktop closed the session, and enable() opens a new one.
/// stop() keeps a bound session, or one being bound (nothing is reported
/// while stopped), so that starting again with the same chord needs no new
/// binding; destruction closes it.
class PortalHotkeySource : public HotkeyEventSource
{
public:
    explicit PortalHotkeySource(QDBusConnection bus, std::chrono::milliseconds bindTimeout);
    ~PortalHotkeySource() override;

    bool start(const HotkeyChord &chord, Callbacks callbacks) override;
    void stop() override;
    bool isEnabled() override;
    bool enable() override;
    QString boundTrigger() const override;
    QString listenerName() const override { return QStringLiteral("raccourci du portail"); }

    /// The shortcut's id and description as given to the portal.
    static QString shortcutId();
    static QString shortcutDescription();

private:
    enum class State { Closed, Opening, Bound };

    void open();
    void watchSession();
    void bind();
    void refuse(const QString &why);
    void endOpening();
    void onSessionClosed();
    void dropSession();

    std::unique_ptr<PortalClient> m_portal;
    std::chrono::milliseconds m_bindTimeout;
    HotkeyChord m_chord;
    Callbacks m_callbacks;
    State m_state = State::Closed;
    QString m_session;
    QString m_trigger;
    /// Counts sessions given up: an answer for an older one is ignored.
    quint64 m_generation = 0;
    bool m_started = false;
};

} // namespace vesper
