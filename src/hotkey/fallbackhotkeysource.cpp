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
    m_active.reset();
}

HotkeyEventSource::Callbacks FallbackHotkeySource::relay(HotkeyEventSource *source)
{
    // Callbacks of a replaced back end are dropped.
    return {[this, source](bool held) {
                if (source == m_active.get() && m_callbacks.chordChanged)
                    m_callbacks.chordChanged(held);
            },
            [this, source] {
                if (source == m_active.get() && m_callbacks.disabled)
                    m_callbacks.disabled();
            },
            [this, source] {
                if (source == m_active.get() && m_callbacks.triggerChanged)
                    m_callbacks.triggerChanged();
            }};
}

bool FallbackHotkeySource::start(const HotkeyChord &chord, Callbacks callbacks)
{
    stop();
    m_chord = chord;
    m_callbacks = std::move(callbacks);
    m_started = true;
    // The back end serving before is asked first: it may keep what the
    // desktop granted it (a bound portal session).
    if (m_active && allowed(m_activeIndex) && m_active->start(m_chord, relay(m_active.get())))
        return true;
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
        if (!allowed(static_cast<int>(i)))
            continue;
        auto source = m_candidates[i].make ? m_candidates[i].make() : nullptr;
        if (!source)
            continue;
        // Made the active one before it starts: it may report while starting.
        m_active = std::move(source);
        if (!m_active->start(m_chord, relay(m_active.get()))) {
            m_active.reset();
            vlog(QStringLiteral("Hotkey: %1 indisponible, essai du suivant")
                     .arg(m_candidates[i].name));
            continue;
        }
        m_activeIndex = static_cast<int>(i);
        vlog(QStringLiteral("Hotkey: raccourci par %1").arg(m_candidates[i].name));
        if (m_activeChanged)
            m_activeChanged(m_candidates[i].name);
        return true;
    }
    vlog(QStringLiteral("Hotkey: aucun moyen de lire le raccourci ; lier « vesper press » / "
                        "« vesper release » dans le compositeur"));
    if (m_activeChanged)
        m_activeChanged({});
    return false;
}

void FallbackHotkeySource::stop()
{
    // The back end serving is stopped but kept for the next start().
    m_started = false;
    if (m_active)
        m_active->stop();
    m_callbacks = {};
}

bool FallbackHotkeySource::allowed(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_candidates.size())
        return false;
    const Candidate &candidate = m_candidates[static_cast<std::size_t>(index)];
    return !candidate.allowed || candidate.allowed();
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
