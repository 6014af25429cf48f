#include "speech/partedtake.h"

#include "audio/audioconverter.h"
#include "audio/takebuffer.h"
#include "audio/voiceactivity.h"
#include "speech/segmentjoin.h"

#include <algorithm>
#include <utility>

namespace vesper {

namespace {

std::size_t samplesIn(std::chrono::milliseconds span)
{
    return static_cast<std::size_t>(AudioConverter::kTargetRate * span.count() / 1000);
}

} // namespace

std::optional<QString> PartedTake::textSoFar() const
{
    std::lock_guard lock(m_mutex);
    if (m_closed || m_failed)
        return std::nullopt;
    return m_text;
}

void PartedTake::addPart(const QString &text)
{
    std::lock_guard lock(m_mutex);
    m_text = joinTakeParts(m_text, text);
}

void PartedTake::fail()
{
    std::lock_guard lock(m_mutex);
    m_failed = true;
}

std::optional<PartedTake::Closed> PartedTake::close()
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return std::nullopt;
    m_closed = true;
    return Closed{m_text, m_failed};
}

std::size_t PartScheduler::firstCheck()
{
    return samplesIn(kPartMinimum);
}

std::size_t PartScheduler::checkStep()
{
    return samplesIn(kPauseCheckStep);
}

void PartScheduler::begin()
{
    m_take.reset();
    m_partStart = 0;
    m_partUnderWay = false;
    m_parts = 0;
}

std::optional<PartScheduler::Part> PartScheduler::cut(const TakeBuffer &take, std::size_t available,
                                                      std::chrono::milliseconds minimum)
{
    // While a part is transcribed the sound gathers; its end looks again.
    if (m_partUnderWay)
        return std::nullopt;
    std::optional<std::vector<float>> pending = take.range(m_partStart, available);
    if (!pending)
        return std::nullopt;
    const auto at = findPause(*pending, kPartPause, minimum, kPartMaximum,
                              static_cast<int>(AudioConverter::kTargetRate));
    if (!at)
        return std::nullopt;
    pending->resize(*at);
    m_partStart += *at;
    if (!m_take)
        m_take = std::make_shared<PartedTake>();
    m_partUnderWay = true;
    return Part{std::move(*pending), m_take, ++m_parts};
}

bool PartScheduler::partDone(const std::shared_ptr<PartedTake> &take)
{
    if (take != m_take)
        return false; // a take already over
    m_partUnderWay = false;
    return true;
}

PartScheduler::Part PartScheduler::lastPart(std::vector<float> samples)
{
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(
                                                         std::min(m_partStart, samples.size())));
    return Part{std::move(samples), m_take, ++m_parts};
}

std::shared_ptr<PartedTake> PartScheduler::drop()
{
    return std::exchange(m_take, nullptr);
}

} // namespace vesper
