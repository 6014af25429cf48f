#pragma once

#include <functional>
#include <memory>

namespace vesper {

/// Which of the two hotkey modifiers are held (either side counts).
struct ModifierState {
    bool alt = false;
    bool super = false;

    bool both() const { return alt && super; }
    friend bool operator==(const ModifierState &, const ModifierState &) = default;
};

/// A desktop-wide, passive source of modifier-key events: it never grabs nor
/// swallows anything, the focused application still receives every key.
/// Used from the main thread only; it reports on the main thread too.
class HotkeyEventSource
{
public:
    struct Callbacks {
        /// A modifier key went down or up (any modifier, Shift included); the
        /// state is the hotkey modifiers held after the event.
        std::function<void(ModifierState)> modifiersChanged;
        /// The source stopped delivering (connection or event selection lost).
        std::function<void()> disabled;
    };

    virtual ~HotkeyEventSource() = default;

    /// Begins delivery. The modifiers already held at this moment are the
    /// starting state and are not reported. False when the desktop refuses.
    virtual bool start(Callbacks callbacks) = 0;
    /// Ends delivery; no callback afterwards. Safe to call when not started.
    virtual void stop() = 0;
    /// Whether the source is started and still delivering.
    virtual bool isEnabled() = 0;
    /// Restores delivery after a loss; true on success.
    virtual bool enable() = 0;
};

/// The source of this platform (X11 XInput2 raw key events).
std::unique_ptr<HotkeyEventSource> createPlatformHotkeySource();

} // namespace vesper
