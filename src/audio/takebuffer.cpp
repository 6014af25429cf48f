/*
 * Gathers one take as converted samples. `append` runs on the capture thread: it converts each
 * block through a converter made for that block's rate and appends the result under m_lock.
 * `start`, `finish`, `clear`, `size` and `range` take the same lock. `start` opens a take and sets
 * the marks that `append` reports, and `finish` drains the converter and hands back the take.
 * Blocks are dropped until m_accepting is set.
 */
#include "audio/takebuffer.h"

#include "audio/audioconverter.h"
#include "core/vesperlogger.h"

namespace vesper {

TakeBuffer::TakeBuffer(QString logName)
    : m_logName(std::move(logName))
{
}

TakeBuffer::~TakeBuffer() = default;

// Resetting the converter makes the first append build a new one for its block's rate. A firstMark
// of zero leaves marks off, because append only reports a mark when m_nextMark > 0.
void TakeBuffer::start(std::size_t firstMark, std::size_t step)
{
    std::lock_guard lock(m_lock);
    m_samples.clear();
    m_converter.reset();
    m_nextMark = firstMark;
    m_markStep = step;
}

std::size_t TakeBuffer::append(const AudioBlock &block)
{
    if (!m_accepting.load())
        return 0;
    // The last sample read lies at (frameLength − 1) × stride + channels − 1. For example, 1024
    // frames with stride 2 and 2 channels need at least 2048 samples.
    if (!(block.sampleRate > 0.0) || block.channels <= 0 || block.frameLength <= 0 ||
        block.stride < block.channels ||
        block.samples.size() < static_cast<std::size_t>(block.frameLength - 1) *
                                       static_cast<std::size_t>(block.stride) +
                                   static_cast<std::size_t>(block.channels))
        return 0;

    QString message;
    std::size_t reached = 0;
    {
        std::lock_guard lock(m_lock);
        if (m_converter && m_converter->inputRate() != block.sampleRate) {
            // The capture format changed mid-take: finish the old stream first.
            m_converter->drain(m_samples);
            m_converter.reset();
        }
        if (!m_converter) {
            QString error;
            m_converter = AudioConverter::create(block.sampleRate, &error);
            if (!m_converter) {
                message = QStringLiteral("ERREUR %1: Impossible de créer le convertisseur soxr ")
                              .arg(m_logName) +
                          AudioConverter::describe(block.sampleRate, block.channels) +
                          QStringLiteral(" → ") +
                          AudioConverter::describe(AudioConverter::kTargetRate, 1) +
                          QStringLiteral(" (") + error + QLatin1Char(')');
            } else {
                message = QStringLiteral("%1: Converter créé %2Hz → 16000Hz")
                              .arg(m_logName)
                              .arg(static_cast<long long>(block.sampleRate));
            }
        }
        if (m_converter) {
            QString error;
            if (!m_converter->process(block, m_samples, &error)) {
                if (!message.isEmpty())
                    vlog(message);
                message = QStringLiteral("ERREUR %1: Conversion audio: ").arg(m_logName) + error;
            }
        }
        // Marks follow the size actually reached, not a fixed grid. With firstMark 48000 and step
        // 16000, a take that grows to 48200 returns 48200, and the next mark becomes 64200.
        if (m_nextMark > 0 && m_samples.size() >= m_nextMark) {
            reached = m_samples.size();
            m_nextMark = reached + m_markStep;
        }
    }
    // The message is logged only after the lock is released.
    if (!message.isEmpty())
        vlog(message);
    return reached;
}

std::vector<float> TakeBuffer::finish(QString *error)
{
    std::lock_guard lock(m_lock);
    // The resampler holds back the last few milliseconds: let them out.
    QString drainError;
    // The converter is dropped even when draining fails, and the reason reaches the caller only
    // through a non-null error.
    if (m_converter && !m_converter->drain(m_samples, &drainError) && error)
        *error = drainError;
    m_converter.reset();
    m_nextMark = 0;
    return m_samples;
}

void TakeBuffer::clear()
{
    std::lock_guard lock(m_lock);
    m_samples.clear();
    m_converter.reset();
    m_nextMark = 0;
}

std::size_t TakeBuffer::size() const
{
    std::lock_guard lock(m_lock);
    return m_samples.size();
}

std::optional<std::vector<float>> TakeBuffer::range(std::size_t from, std::size_t to) const
{
    std::lock_guard lock(m_lock);
    // On 100 samples, range(40, 100) gives 60 samples, while range(40, 101) and range(40, 40) give
    // nothing.
    if (to > m_samples.size() || to <= from)
        return std::nullopt;
    return std::vector<float>(m_samples.begin() + static_cast<std::ptrdiff_t>(from),
                              m_samples.begin() + static_cast<std::ptrdiff_t>(to));
}

} // namespace vesper
