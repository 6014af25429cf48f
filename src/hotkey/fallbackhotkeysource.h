#pragma once

#include "hotkey/hotkeyeventsource.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace vesper {

/// Back ends tried in order: the first that starts serves the hotkey. One
/// that the desktop refuses (no portal, binding refused, no readable
/// keyboard) hands over to the next. Restoring after a loss, or starting
/// again, asks the serving back end first, then tries the whole list again.
class FallbackHotkeySource : public HotkeyEventSource
{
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

    /// The name of the back end serving now; empty when none.
    QString activeName() const;
    /// Told the name of the back end serving after each start (empty: none).
    void setActiveChanged(std::function<void(const QString &)> changed)
    {
        m_activeChanged = std::move(changed);
    }

private:
    bool startFirst();
    bool allowed(int index) const;
    Callbacks relay(HotkeyEventSource *source);

    std::vector<Candidate> m_candidates;
    HotkeyChord m_chord;
    Callbacks m_callbacks;
    std::unique_ptr<HotkeyEventSource> m_active;
    int m_activeIndex = -1;
    bool m_started = false;
    std::function<void(const QString &)> m_activeChanged;
};

} // namespace vesper
