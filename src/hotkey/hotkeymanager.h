#pragma once

#include "core/appstate.h"
#include "hotkey/hotkeyeventsource.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vesper {

using namespace std::chrono_literals;

/// Minimum time between two accepted presses.
inline constexpr std::chrono::milliseconds kHotkeyDebounceInterval = 50ms;
/// A press lasting this long is released by force (lost key-up).
inline constexpr std::chrono::milliseconds kHotkeyMaxPressDuration = 30s;
/// How often the event source is checked and restored if it was lost.
inline constexpr std::chrono::milliseconds kHotkeyHealthCheckInterval = 10s;

struct HotkeyTimings {
    std::chrono::milliseconds debounceInterval = kHotkeyDebounceInterval;
    std::chrono::milliseconds maxPressDuration = kHotkeyMaxPressDuration;
    std::chrono::milliseconds healthCheckInterval = kHotkeyHealthCheckInterval;
};

/// What `vesper toggle` does.
enum class ToggleCommand {
    /// The toggle hotkey's press and release (toggle mode: it acts on its press).
    PressAndRelease,
    /// HotkeyManager::toggle(): the release of the press under way, else a
    /// press with no safety release.
    HotkeyToggle,
    /// The dictation listens, started by other means (tray, test button): it ends.
    EndSession,
    /// The dictation is being transcribed or shown: nothing, as the toggle hotkey.
    Nothing,
};

/// `vesper toggle` in the dictation mode `mode`, with the hotkey held or not
/// (keys, `press`, an earlier toggle) and the session in `state`: it ends
/// whatever listens and starts a dictation when idle.
ToggleCommand toggleCommandFor(DictationMode mode, bool hotkeyPressed, const AppState &state);

/// Monotonic time used for the debounce (injectable for tests).
using HotkeyClock = std::function<std::chrono::steady_clock::time_point()>;

/// Watches the whole desktop for the dictation chord (Alt + Super held
/// together unless another is set) and reports its press and release. A press
/// is the moment the whole chord is held, a release the moment any of it is
/// let go; the event source decides what "held" means for its keys. Presses closer
/// than the debounce interval to the previous accepted press are dropped; a
/// press that lasts longer than the maximum is released by force; the event
/// source is checked periodically and restored when it was lost.
/// Main thread only; callbacks are always posted to the main thread.
class HotkeyManager : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void()>;

    /// A manager on `source` (null: none in this session, the control
    /// commands alone).
    explicit HotkeyManager(std::unique_ptr<HotkeyEventSource> source, HotkeyTimings timings = {},
                           HotkeyClock clock = {}, QObject *parent = nullptr);
    ~HotkeyManager() override;

    /// Installs the hotkey, replacing any earlier registration; the chord is
    /// the one set by setChord(). `onKeyUp` may be empty (toggle mode).
    /// Returns whether the event source could be started (or is still being
    /// bound by the desktop: "Hotkey: <listener> enregistré avec succès" is
    /// logged once it is).
    bool registerHotkey(Callback onKeyDown, Callback onKeyUp);
    /// Removes the event source and both timers; clears the pressed state
    /// without calling anything. The callbacks stay set.
    void stop();

    /// The chord pressed or let go by other means than the watched keys —
    /// the `vesper press` / `vesper release` commands, which a compositor's
    /// own key bindings run. The same debounce, callbacks and safety release
    /// as the keys.
    void press();
    void release();
    /// `vesper toggle` in push-to-talk mode: the release of a press under
    /// way, else a press that lasts until the next toggle or release. Such a
    /// press has no safety release: the user ends it by a second command, not
    /// by letting go of keys whose release could be lost.
    void toggle();
    /// Forgets a press made by toggle(), without calling anything: the
    /// dictation it started ended by other means (cancelled, failed).
    void dropTogglePress();

    /// The user asks to choose the keys in the desktop ("Choisir le
    /// raccourci…"): a back end whose keys the desktop binds (the portal)
    /// asks it, showing its dialog or its settings page. False when no back
    /// end of this session can.
    bool chooseKeys();
    /// Whether chooseKeys() can ask the desktop.
    bool canChooseKeys() const;

    /// The chord to watch; a registered hotkey is registered again with it.
    void setChord(const HotkeyChord &chord);
    const HotkeyChord &chord() const { return m_chord; }
    /// The keys as the user presses them: the trigger the desktop bound when
    /// it chose one, else the chord's name.
    QString currentChordName() const;

    bool isRegistered() const { return m_registered; }
    bool isPressed() const { return m_isPressed; }
    /// The press under way was made by toggle().
    bool isTogglePress() const { return m_isPressed && m_togglePress; }
    bool safetyTimerActive() const { return m_safetyTimer.isActive(); }
    bool healthCheckActive() const { return m_healthCheckTimer.isActive(); }
    const HotkeyTimings &timings() const { return m_timings; }

    /// The default chord as shown to the user: "Alt + Super".
    static QString chordName();
    /// The log lines of the chord held and let go: "Hotkey: Alt + Super PRESSÉ".
    static QString pressedLine(const QString &chord);
    static QString releasedLine(const QString &chord);
    /// The log line of a forced release after `maxPressDuration`.
    static QString safetyTimeoutMessage(std::chrono::milliseconds maxPressDuration);

Q_SIGNALS:
    /// The desktop bound other keys to the shortcut: currentChordName() changed.
    void chordNameChanged(const QString &name);

private:
    void handleChord(bool held, bool byToggle = false);
    void handleDisabled();
    void handleSettled(bool delivering);
    void startSafetyTimer();
    void cancelSafetyTimer();
    void startHealthCheck();
    void cancelHealthCheck();
    void onSafetyTimeout();
    void onHealthCheck();

    std::unique_ptr<HotkeyEventSource> m_source;
    HotkeyTimings m_timings;
    HotkeyClock m_clock;
    HotkeyChord m_chord = HotkeyChord::defaultChord();

    bool m_registered = false;
    /// The source's start waits on the desktop.
    bool m_binding = false;
    bool m_isPressed = false;
    /// The press under way came from toggle(): no safety release.
    bool m_togglePress = false;
    std::optional<std::chrono::steady_clock::time_point> m_lastKeyDownTime;
    QTimer m_safetyTimer;
    QTimer m_healthCheckTimer;
    Callback m_onKeyDown;
    Callback m_onKeyUp;
};

} // namespace vesper
