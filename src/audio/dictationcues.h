#pragma once

#include "core/appstate.h"
#include "core/observable.h"
#include "audio/cueplayer.h"

#include <QObject>

#include <functional>
#include <optional>

namespace vesper {

/// Plays the dictation's cues as its state moves: the start cue when
/// listening begins, the stop cue when it ends (the take goes to the engine,
/// or is cancelled), the error cue when an error shows. Asked whether cues are
/// on at each change. The cue is played from the event loop, after the change
/// has run its course (the capture is stopped before the stop cue sounds).
class DictationCues : public QObject
{
    Q_OBJECT

public:
    using Player = std::function<void(Cue)>;

    DictationCues(Observable<AppState> &states, std::function<bool()> enabled, Player play,
                  QObject *parent = nullptr);

    /// The cue a change of state calls for, if any.
    static std::optional<Cue> cueFor(AppState::Kind before, AppState::Kind after);

private:
    std::function<bool()> m_enabled;
    Player m_play;
    AppState::Kind m_last = AppState::Kind::Idle;
    Subscription m_subscription;
};

} // namespace vesper
