#pragma once

#include "core/services.h"

#include <QString>

#include <functional>
#include <memory>

namespace vesper {

/// A microphone stream, as seen by AudioCaptureService: opened on the main
/// thread, then read block after block on the capture thread, then destroyed
/// (which closes it) on the capture thread.
class AudioSource
{
public:
    virtual ~AudioSource() = default;

    /// Connects to the microphone at its own rate and channel count.
    /// Returns at once (or after a bounded wait) with a French message when
    /// there is no microphone or no sound server.
    virtual Outcome open() = 0;

    /// Blocks until the next block of about `frames` frames has been read
    /// into `block` (rate, channels, stride and samples are all set).
    /// Returns false when the stream has ended: the source has gone, the
    /// server has stopped or the read failed; `endReason()` then says why.
    virtual bool read(AudioBlock &block, int frames) = 0;

    /// Why the last read returned false (French).
    virtual QString endReason() const = 0;

    /// After a successful open: what the user should know about the
    /// microphone in use (French), e.g. that theirs was absent and the
    /// default one records instead; empty when nothing.
    virtual QString notice() const { return {}; }
};

/// Makes a fresh, unopened source for each capture session.
using AudioSourceFactory = std::function<std::unique_ptr<AudioSource>()>;

} // namespace vesper
