#pragma once

#include "hotkey/hotkeyeventsource.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace vesper {

/// Back ends tried in order: the first that starts serves the hotkey. One
/// that the desktop refuses (no portal, binding refused, no readable
/// keyboard) hands over to the next, also when the refusal comes later from
/// the event loop. Restoring after a loss, or starting again, asks the
/// serving back end first, then tries the whole list again.
class FallbackHotkeySource : public QObject, public HotkeyEventSource
{
    Q_OBJECT

public:
    struct Candidate {
        QString name; ///< for the log: "portail GlobalShortcuts", "périphériques d'entrée"…
        std::function<std::unique_ptr<HotkeyEventSource>()> make;
        /// Whether it may be tried now (a setting the user can change); empty: always.
        std::function<bool()> allowed;
    };

    explicit FallbackHotkeySource(std::vector<Candidate> candidates);
    ~FallbackHotkeySource() override;

    bool start(const HotkeyChord &chord, Callbacks callbacks) override;
    void stop() override;
    bool isEnabled() override;
    bool enable() override;
    QString boundTrigger() const override;
    bool wasTried() const override { return m_tried; }
    /// The serving back end's; with none, the candidates' names.
    QString listenerName() const override;
    /// The back end serving asks its desktop; when it cannot, the first one
    /// that can serves in its place (the one before comes back if the
    /// desktop refuses).
    bool chooseKeys() override;
    /// Whether one of the back ends tried so far can.
    bool canChooseKeys() const override { return m_canChooseKeys; }

    /// The name of the back end serving now; empty when none.
    QString activeName() const;

Q_SIGNALS:
    /// The back end serving after a start or a restore: its name, empty when
    /// none could.
    void activeChanged(const QString &name);

private:
    /// Tries the candidates from `first` on; true when one delivers or the
    /// desktop is still answering one.
    bool tryFrom(std::size_t first);
    void onSettled(bool delivering);
    void announce();
    /// Drops the back end serving from the event loop: it may be the one
    /// calling back.
    void retireActive();
    bool allowed(int index) const;
    Callbacks relay(HotkeyEventSource *source);

    std::vector<Candidate> m_candidates;
    HotkeyChord m_chord;
    Callbacks m_callbacks;
    std::unique_ptr<HotkeyEventSource> m_active;
    int m_activeIndex = -1;
    bool m_started = false;
    /// The active one's start waits on the desktop.
    bool m_waiting = false;
    bool m_tried = false;
    bool m_canChooseKeys = false;
};

} // namespace vesper
