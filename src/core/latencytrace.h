#pragma once

namespace vesper::latency {

/// The steps of a dictation's ending, in order: from the hotkey's release to
/// the paste keys going out.
enum class Step {
    ReleaseSeen,        ///< the hotkey's release read from the keyboard
    CaptureStopped,     ///< the microphone no longer delivers
    LastBlockConverted, ///< the resampler drained, the samples complete
    InferenceStarted,   ///< the recogniser begins
    InferenceDone,      ///< the recogniser has its text
    ResultOnMainThread, ///< the final result reached the state machine
    CleanupDone,        ///< the text is cleaned up, back on the main thread
    ClipboardWritten,   ///< the text is on the clipboard
    KeySent,            ///< the paste keys are sent
    Count
};

/// Whether timestamps are taken: VESPER_LATENCY_TRACE=1 in the environment.
bool enabled();
/// Records the time of `step` (CLOCK_MONOTONIC); ReleaseSeen begins a new
/// dictation and forgets the others. Cheap, callable from any thread; does
/// nothing when tracing is off.
void mark(Step step);
/// Logs the steps recorded since ReleaseSeen in one line,
/// "Latence: release_seen=<ns> capture_stopped=<ns> …" (steps not reached are
/// left out), then forgets them. Nothing when tracing is off.
void flush();

} // namespace vesper::latency
