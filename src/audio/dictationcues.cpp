/*
 * Turns each state change from the observable into at most one cue, chosen by cueFor from the last
 * and new kinds, and plays it later from the event loop once the change has finished.
 */
#include "audio/dictationcues.h"

#include <QMetaObject>

namespace vesper {

DictationCues::DictationCues(Observable<AppState> &states, std::function<bool()> enabled,
                             Player play, QObject *parent)
    : QObject(parent)
    , m_enabled(std::move(enabled))
    , m_play(std::move(play))
{
    m_last = states.value().kind();
    m_subscription = states.subscribe([this](const AppState &state) {
        const std::optional<Cue> cue = cueFor(m_last, state.kind());
        m_last = state.kind();
        // m_last is updated before the enabled check, so a change made while cues are off still
        // moves the baseline for the next comparison.
        if (!cue || !m_enabled || !m_enabled())
            return;
        QMetaObject::invokeMethod(
            this, [this, cue = *cue] { m_play(cue); }, Qt::QueuedConnection);
    });
}

std::optional<Cue> DictationCues::cueFor(AppState::Kind before, AppState::Kind after)
{
    using Kind = AppState::Kind;
    if (before == after)
        return std::nullopt;
    if (after == Kind::Listening)
        return Cue::Start;
    if (after == Kind::Error)
        return Cue::Error;
    if (before == Kind::Listening)
        return Cue::Stop;
    return std::nullopt;
}

} // namespace vesper
