#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <vector>

namespace vesper {

using namespace std::chrono_literals;

/// The short sounds of a dictation.
enum class Cue { Start, Stop, Error };

/// Length of the start and stop cues (two notes each).
inline constexpr std::chrono::milliseconds kCueNote = 40ms;
/// Length of the error cue (one low note).
inline constexpr std::chrono::milliseconds kErrorCueLength = 160ms;
/// How much of a capture's beginning is dropped while the start cue plays:
/// the cue itself, the sound server's way out to the speakers and back in
/// through the microphone, and the few milliseconds between the capture's
/// start and the cue's request. A user starts speaking later than that after
/// pressing the keys.
inline constexpr std::chrono::milliseconds kStartCueDrop = 200ms;
/// Rate the cues are made at (the server resamples them).
inline constexpr int kCueRate = 48000;

/// The notes (Hz) of a cue, in order: a rising fifth to start, the same
/// falling to stop, one low note for an error.
std::vector<double> cueNotes(Cue cue);
/// The cue's mono samples at `rate`: its notes, each a sine with short fades
/// (no click), at a moderate level.
std::vector<float> cueSamples(Cue cue, int rate = kCueRate);
/// The name of the cue's sample in the server's sample cache ("vesper-start"…).
QString cueSampleName(Cue cue);

/// Plays the cues through the PulseAudio (or PipeWire-Pulse) server, on its
/// default sink. At construction it connects (libpulse's threaded main loop,
/// no autospawn) and uploads the three cues to the server's sample cache;
/// play() then only asks the server to play one (pa_context_play_sample):
/// it returns at once and never waits for the server. A cue asked for before
/// the uploads are done, or without a server, is not heard; one asked for
/// once the server has gone (it restarted, or was not there at first)
/// connects again and uploads the cues anew for the cues that follow.
class CuePlayer
{
public:
    CuePlayer();
    ~CuePlayer();
    CuePlayer(const CuePlayer &) = delete;
    CuePlayer &operator=(const CuePlayer &) = delete;

    void play(Cue cue);
    /// Whether the three cues are in the cache of a server still connected
    /// (tests wait for it).
    bool isReady() const;

    struct Connection;

private:
    void connectToServer();

    std::unique_ptr<Connection> m_connection;
};

} // namespace vesper
