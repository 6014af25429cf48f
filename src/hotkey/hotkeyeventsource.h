#pragma once

#include "core/hotkeychord.h"

#include <QString>

#include <functional>

namespace vesper {

/// A desktop-wide, passive source of push-to-talk events: it says when the
/// chord starts and stops being held. It never grabs nor swallows anything
/// the desktop does not take for itself; the focused application still
/// receives every key. Used from the main thread only; it reports on the
/// main thread too.
class HotkeyEventSource
{
public:
    struct Callbacks {
        /// The chord started (true) or stopped (false) being held. A source
        /// may repeat a state; the owner ignores repeats.
        std::function<void(bool held)> chordChanged;
        /// The source stopped delivering (connection, session or devices lost).
        std::function<void()> disabled;
        /// The desktop bound other keys to the shortcut (boundTrigger()).
        std::function<void()> triggerChanged;
        /// A start() or enable() that had to wait on the desktop (it answered
        /// true while isEnabled() was still false) ended: delivering (true) or
        /// refused (false). Not called for one that answered at once.
        std::function<void(bool delivering)> settled;
    };

    virtual ~HotkeyEventSource() = default;

    /// Begins delivery for `chord`. Keys already held at this moment are the
    /// starting state and are not reported. False when the desktop refuses
    /// at once; true when delivering, or when the desktop is still asked
    /// (isEnabled() stays false until `settled`).
    virtual bool start(const HotkeyChord &chord, Callbacks callbacks) = 0;
    /// Ends delivery; no callback afterwards. Safe to call when not started.
    virtual void stop() = 0;
    /// Whether the source is started and still delivering.
    virtual bool isEnabled() = 0;
    /// Restores delivery after a loss; true on success or while the desktop
    /// is still asked (then `settled` tells the outcome).
    virtual bool enable() = 0;
    /// The keys as the desktop bound them, when it chose them itself (a
    /// portal's trigger); empty when the chord is watched as asked.
    virtual QString boundTrigger() const { return {}; }
    /// Whether the last start asked a back end at all; false when none is
    /// usable in this session (the control commands then serve alone), so
    /// that no back end's failure is reported.
    virtual bool wasTried() const { return true; }
    /// What listens, as the log names it ("écouteur XInput2", "raccourci du
    /// portail"): a masculine noun, in the lines "… enregistré avec succès"
    /// and "… désactivé".
    virtual QString listenerName() const { return QStringLiteral("écouteur du raccourci"); }
    /// The user asks to choose the keys in the desktop ("Choisir le
    /// raccourci…"): a back end whose keys the desktop binds asks it (its
    /// dialog or its settings page), now or at its next start, and answers
    /// true; the others answer false. A start waiting on that answer ends
    /// through `settled`; new keys on a source already delivering, through
    /// `triggerChanged`.
    virtual bool chooseKeys() { return false; }
    /// Whether chooseKeys() can ask a desktop anything.
    virtual bool canChooseKeys() const { return false; }
};

} // namespace vesper
