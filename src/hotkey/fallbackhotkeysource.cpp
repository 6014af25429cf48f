/*
 * Chains hotkey back ends so that the first candidate able to start serves the hotkey, and relays
 * that back end's callbacks to the owner. start() first asks the back end that served before, then
 * walks the list through tryFrom(). A refusal that arrives later through `settled` continues the
 * walk in onSettled(). m_active, m_activeIndex and m_waiting together describe the serving back
 * end, and retireActive() clears all three. relay() ties each callback to the source it was made
 * for, so reports from a replaced back end are ignored.
 */
#include "hotkey/fallbackhotkeysource.h"

#include "core/vesperlogger.h"

#include <QStringList>
#include <QTimer>

namespace vesper {

FallbackHotkeySource::FallbackHotkeySource(std::vector<Candidate> candidates)
    : m_candidates(std::move(candidates))
{
}

FallbackHotkeySource::~FallbackHotkeySource()
{
    stop();
    // stop() alone keeps m_active for a later start(); here it is destroyed directly rather than
    // through the event loop.
    m_active.reset();
}

HotkeyEventSource::Callbacks FallbackHotkeySource::relay(HotkeyEventSource *source)
{
    // Callbacks of a replaced back end are dropped.
    return {[this, source](bool held) {
                // Once retireActive() has moved the source out, m_active is null or another
                // source, so this test fails for every stale callback.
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
            },
            [this, source](bool delivering) {
                if (source == m_active.get())
                    onSettled(delivering);
            }};
}

bool FallbackHotkeySource::start(const HotkeyChord &chord, Callbacks callbacks)
{
    // stop() clears m_started and the callbacks but keeps m_active and m_activeIndex, which the
    // test below relies on.
    stop();
    m_chord = chord;
    m_callbacks = std::move(callbacks);
    m_started = true;
    // The back end serving before is asked first: it may keep what the
    // desktop granted it (a bound portal session).
    if (m_active && allowed(m_activeIndex) && m_active->start(m_chord, relay(m_active.get()))) {
        // True means the back end accepted but the desktop is still answering; onSettled() clears
        // it and announces.
        m_waiting = !m_active->isEnabled();
        return true;
    }
    // tryFrom(0) retires the back end that just refused and makes fresh instances, which may
    // include a new one at that back end's index.
    if (!tryFrom(0)) {
        // A failed start leaves no callbacks behind to be called.
        m_started = false;
        m_callbacks = {};
        return false;
    }
    return true;
}

bool FallbackHotkeySource::tryFrom(std::size_t first)
{
    retireActive();
    // Only a full walk resets it. Continuing from a later index, as onSettled() does, keeps an
    // earlier attempt counted.
    if (first == 0)
        m_tried = false;
    for (std::size_t i = first; i < m_candidates.size(); ++i) {
        // Disallowed candidates, an empty `make` and a null result are not counted as tried, so if
        // all are skipped wasTried() is false.
        if (!allowed(static_cast<int>(i)))
            continue;
        auto source = m_candidates[i].make ? m_candidates[i].make() : nullptr;
        if (!source)
            continue;
        m_tried = true;
        // Only accumulates: no path shown here resets it.
        m_canChooseKeys = m_canChooseKeys || source->canChooseKeys();
        // Made the active one before it starts: it may report while starting.
        m_active = std::move(source);
        m_activeIndex = static_cast<int>(i);
        if (!m_active->start(m_chord, relay(m_active.get()))) {
            retireActive();
            vlog(QStringLiteral("Hotkey: %1 indisponible, essai du suivant")
                     .arg(m_candidates[i].name));
            continue;
        }
        m_waiting = !m_active->isEnabled();
        // A back end that is still waiting is announced later, by onSettled().
        if (!m_waiting)
            announce();
        return true;
    }
    vlog(QStringLiteral("Hotkey: aucun moyen de lire le raccourci ; lier « vesper press » / "
                        "« vesper release » dans le compositeur"));
    // An empty name tells listeners that no back end serves.
    Q_EMIT activeChanged({});
    return false;
}

bool FallbackHotkeySource::chooseKeys()
{
    // The serving back end gets the first chance to ask its desktop.
    if (m_active && m_active->chooseKeys())
        return true;
    for (std::size_t i = 0; i < m_candidates.size(); ++i) {
        // Every other allowed candidate is made fresh and is dropped unless it can ask and
        // actually asks.
        if (static_cast<int>(i) == m_activeIndex || !allowed(static_cast<int>(i)))
            continue;
        auto source = m_candidates[i].make ? m_candidates[i].make() : nullptr;
        if (!source || !source->canChooseKeys() || !source->chooseKeys())
            continue;
        m_canChooseKeys = true;
        retireActive();
        m_active = std::move(source);
        m_activeIndex = static_cast<int>(i);
        // Kept in m_active, so the first branch of start() asks it first.
        if (!m_started)
            return true; // the next start asks it first
        if (!m_active->start(m_chord, relay(m_active.get()))) {
            vlog(QStringLiteral("Hotkey: %1 indisponible, essai du suivant")
                     .arg(m_candidates[i].name));
            // The walk continues past i; this call still answers false even if a later candidate
            // starts.
            tryFrom(i + 1);
            return false;
        }
        m_waiting = !m_active->isEnabled();
        if (!m_waiting)
            announce();
        return true;
    }
    return false;
}

void FallbackHotkeySource::onSettled(bool delivering)
{
    // Reports that arrive after stop() are ignored.
    if (!m_started)
        return;
    // Reads the flag and clears it in one step. True means this is the answer to a start that was
    // waiting.
    const bool wasStarting = std::exchange(m_waiting, false);
    if (delivering) {
        if (wasStarting)
            announce();
        // A copy, because the handler may stop this source and clear m_callbacks.
        if (const auto settled = m_callbacks.settled)
            settled(true);
        return;
    }
    // Refused: the next one in the list (after a loss, the whole list).
    std::size_t next = 0;
    // A refusal during start moves on to the next candidate; for example, index 1 refused leads to
    // tryFrom(2). A loss while delivering restarts the walk from 0.
    if (wasStarting) {
        vlog(QStringLiteral("Hotkey: %1 indisponible, essai du suivant")
                 .arg(m_candidates[static_cast<std::size_t>(m_activeIndex)].name));
        next = static_cast<std::size_t>(m_activeIndex) + 1;
    }
    const bool started = tryFrom(next);
    // When the new back end is itself waiting, its own settled will come through relay() and
    // onSettled(), so nothing is reported yet.
    if (const auto settled = m_callbacks.settled; settled && (!started || !m_waiting))
        settled(started);
}

void FallbackHotkeySource::announce()
{
    vlog(QStringLiteral("Hotkey: raccourci par %1")
             .arg(m_candidates[static_cast<std::size_t>(m_activeIndex)].name));
    Q_EMIT activeChanged(m_candidates[static_cast<std::size_t>(m_activeIndex)].name);
}

void FallbackHotkeySource::retireActive()
{
    m_waiting = false;
    m_activeIndex = -1;
    if (!m_active)
        return;
    m_active->stop();
    // Destruction is deferred until the event loop runs this empty lambda, after the current call
    // stack, which may be inside the retired source, has unwound.
    std::shared_ptr<HotkeyEventSource> retired(std::move(m_active));
    QTimer::singleShot(0, this, [retired] {});
}

void FallbackHotkeySource::stop()
{
    // The back end serving is stopped but kept for the next start().
    m_started = false;
    m_waiting = false;
    if (m_active)
        m_active->stop();
    m_callbacks = {};
}

bool FallbackHotkeySource::allowed(int index) const
{
    // Also rejects m_activeIndex == -1, so "none active" is never allowed.
    if (index < 0 || static_cast<std::size_t>(index) >= m_candidates.size())
        return false;
    const Candidate &candidate = m_candidates[static_cast<std::size_t>(index)];
    // An empty predicate means the candidate is always allowed.
    return !candidate.allowed || candidate.allowed();
}

bool FallbackHotkeySource::isEnabled()
{
    return m_started && m_active && !m_waiting && m_active->isEnabled();
}

bool FallbackHotkeySource::enable()
{
    if (!m_started)
        return false;
    if (m_waiting)
        return true; // the desktop is still answering
    // A back end that cannot restore itself is replaced by a full walk of the list.
    if (m_active && m_active->enable())
        return true;
    return tryFrom(0);
}

QString FallbackHotkeySource::boundTrigger() const
{
    return m_active ? m_active->boundTrigger() : QString();
}

QString FallbackHotkeySource::listenerName() const
{
    if (m_active)
        return m_active->listenerName();
    // With no serving back end, the names are joined, for example "A, B".
    QStringList names;
    for (const Candidate &candidate : m_candidates)
        names << candidate.name;
    return names.join(QStringLiteral(", "));
}

QString FallbackHotkeySource::activeName() const
{
    // A back end that is still waiting has no name yet.
    return m_activeIndex >= 0 && !m_waiting
               ? m_candidates[static_cast<std::size_t>(m_activeIndex)].name
               : QString();
}

} // namespace vesper
