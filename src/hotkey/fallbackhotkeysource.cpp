#include "hotkey/fallbackhotkeysource.h"

#include "core/vesperlogger.h"

namespace vesper {

FallbackHotkeySource::FallbackHotkeySource(std::vector<Candidate> candidates)
    : m_candidates(std::move(candidates))
{
}

FallbackHotkeySource::~FallbackHotkeySource()
{
    stop();
}

bool FallbackHotkeySource::start(const HotkeyChord &chord, Callbacks callbacks)
{
    stop();
    m_chord = chord;
    m_callbacks = std::move(callbacks);
    m_started = true;
    if (!startFirst()) {
        m_started = false;
        m_callbacks = {};
        return false;
    }
    return true;
}

bool FallbackHotkeySource::startFirst()
{
    if (m_active)
        m_active->stop();
    m_active.reset();
    m_activeIndex = -1;
    for (std::size_t i = 0; i < m_candidates.size(); ++i) {
        auto source = m_candidates[i].make ? m_candidates[i].make() : nullptr;
        if (!source)
            continue;
        // The candidate reports through us: callbacks of a replaced one are dropped.
        HotkeyEventSource *raw = source.get();
        const bool started =
            source->start(m_chord, {[this, raw](bool held) {
                                        if (raw == m_active.get() && m_callbacks.chordChanged)
                                            m_callbacks.chordChanged(held);
                                    },
                                    [this, raw] {
                                        if (raw == m_active.get() && m_callbacks.disabled)
                                            m_callbacks.disabled();
                                    }});
        if (!started) {
            vlog(QStringLiteral("Hotkey: %1 indisponible, essai du suivant")
                     .arg(m_candidates[i].name));
            continue;
        }
        m_active = std::move(source);
        m_activeIndex = static_cast<int>(i);
        vlog(QStringLiteral("Hotkey: raccourci par %1").arg(m_candidates[i].name));
        return true;
    }
    vlog(QStringLiteral("Hotkey: aucun moyen de lire le raccourci ; lier « vesper press » / "
                        "« vesper release » dans le compositeur"));
    return false;
}

void FallbackHotkeySource::stop()
{
    m_started = false;
    if (m_active)
        m_active->stop();
    m_active.reset();
    m_activeIndex = -1;
    m_callbacks = {};
}

bool FallbackHotkeySource::isEnabled()
{
    return m_started && m_active && m_active->isEnabled();
}

bool FallbackHotkeySource::enable()
{
    if (!m_started)
        return false;
    if (m_active && m_active->enable())
        return true;
    return startFirst();
}

QString FallbackHotkeySource::boundTrigger() const
{
    return m_active ? m_active->boundTrigger() : QString();
}

QString FallbackHotkeySource::activeName() const
{
    return m_activeIndex >= 0 ? m_candidates[static_cast<std::size_t>(m_activeIndex)].name
                              : QString();
}

} // namespace vesper
