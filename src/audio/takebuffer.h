#pragma once

#include "core/services.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vesper {

class AudioConverter;

/// The sound of one take as 16 kHz mono samples: the capture thread hands
/// over its blocks, converted (AudioConverter) and appended under one lock
/// that guards the samples and the take's converter together; the owner
/// thread starts, reads and finishes the take.
///
/// While the take grows, `append` says when it has passed a mark (the first
/// after `firstMark` samples, then every `step`): the owner looks at it then,
/// the capture thread only appends.
class TakeBuffer
{
public:
    /// `logName` starts the buffer's log lines (the converter made, a
    /// conversion that failed).
    explicit TakeBuffer(QString logName);
    ~TakeBuffer();
    TakeBuffer(const TakeBuffer &) = delete;
    TakeBuffer &operator=(const TakeBuffer &) = delete;

    /// Blocks are kept from now on; until then they are dropped (nothing
    /// could ever transcribe them). Any thread.
    void acceptSound() { m_accepting.store(true); }

    /// A new take: no samples, a converter made for its first block, marks
    /// after `firstMark` samples then every `step` (no marks when zero).
    void start(std::size_t firstMark, std::size_t step);
    /// Converts and appends `block` (capture thread); a block that is not
    /// well formed is dropped. The take's size when it has just passed a mark,
    /// else zero.
    std::size_t append(const AudioBlock &block);
    /// The end of the take: the converter's last samples are let out (when
    /// that fails, `error` says why), no more marks; a copy of the take. The samples
    /// stay until the next start or clear.
    std::vector<float> finish(QString *error);
    /// Forgets the take and its converter; no more marks.
    void clear();

    /// Samples gathered so far.
    std::size_t size() const;
    /// A copy of the samples [from, to), or nothing when `to` lies beyond
    /// the take or not after `from`.
    std::optional<std::vector<float>> range(std::size_t from, std::size_t to) const;

private:
    const QString m_logName;
    std::atomic<bool> m_accepting{false};
    mutable std::mutex m_lock; // guards the four below
    std::vector<float> m_samples;
    std::unique_ptr<AudioConverter> m_converter;
    std::size_t m_nextMark = 0;
    std::size_t m_markStep = 0;
};

} // namespace vesper
