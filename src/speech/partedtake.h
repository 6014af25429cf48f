#pragma once

#include "speech/speechmodel.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vesper {

class TakeBuffer;

/// The text of a long take cut into parts, joined (`joinTakeParts`) as its
/// parts are transcribed on the model thread, one after the other; shared by
/// the owner thread and the inferences of its parts.
class PartedTake
{
public:
    /// The text so far, for the next part; nothing when the rest of the take
    /// is not transcribed (its text went out, or a part failed).
    std::optional<QString> textSoFar() const;
    /// A part's text, joined to the text so far.
    void addPart(const QString &text);
    /// A part failed: the rest of the take is not transcribed.
    void fail();

    /// What the take held when its text went out.
    struct Closed {
        QString text;
        bool failed = false;
    };
    /// Its text goes out, once: nothing when it went out before.
    std::optional<Closed> close();

private:
    mutable std::mutex m_mutex; // guards the three below
    QString m_text;
    bool m_failed = false;
    bool m_closed = false;
};

/// Where a long take is cut while it is recorded (owner thread). Once the
/// engine's least part (`SpeechModel::partMinimum`) of sound has gathered, a
/// `kPartPause` of quiet the voice detector finds (`findPause`) ends a part,
/// which goes to inference at once while the recording goes on; at the end
/// of the take only the last part remains. One part is transcribed at a
/// time: while it is, the sound gathers, and when it is done the next part
/// runs to the last pause so far (at most `kPartMaximum`). An engine slower
/// than speech then gets fewer, longer parts instead of a queue that grows
/// with the take, and Whisper, whose cost is much the same for any part up
/// to its 30 s window, pays it once per part. A take with no pause is
/// transcribed in one piece.
class PartScheduler
{
public:
    /// The quiet that ends a part of a long take.
    static constexpr std::chrono::milliseconds kPartPause{400};
    /// The least sound a part holds before a pause may end it, unless the
    /// engine asks for more (`SpeechModel::partMinimum`).
    static constexpr std::chrono::milliseconds kPartMinimum = SpeechModel::kPartMinimum;
    /// The most a part holds when the sound has gathered while the engine was
    /// busy: within Whisper's 30 s window.
    static constexpr std::chrono::milliseconds kPartMaximum{25000};
    /// How often (in sound gathered) the take is looked at for a pause.
    static constexpr std::chrono::milliseconds kPauseCheckStep{100};
    /// The marks of the take's buffer (`TakeBuffer::start`): the first look
    /// after kPartMinimum of sound, then every kPauseCheckStep, in samples.
    static std::size_t firstCheck();
    static std::size_t checkStep();

    /// One part handed to inference.
    struct Part {
        std::vector<float> samples;
        std::shared_ptr<PartedTake> take;
        int number = 0; ///< 1 for the first part of the take
    };

    /// A new take: nothing cut, no part under way.
    void begin();
    /// The next part of `take`, looked for in its sound up to `available`
    /// from the end of the part before: up to its last pause after `minimum`
    /// of sound, when there is one and no part is under way. That part is
    /// under way from then on.
    std::optional<Part> cut(const TakeBuffer &take, std::size_t available,
                            std::chrono::milliseconds minimum);
    /// A part before the last is transcribed: true when it belongs to the
    /// take under way, whose next part may then be cut.
    bool partDone(const std::shared_ptr<PartedTake> &take);
    /// Whether the take under way was cut.
    bool isParted() const { return m_take != nullptr; }
    /// The last part, at the end of a take that was cut: what `samples` (the
    /// whole take) holds after the parts handed over.
    Part lastPart(std::vector<float> samples);
    /// The take ends early: its parts' text, or null when it was never cut.
    std::shared_ptr<PartedTake> drop();

private:
    std::shared_ptr<PartedTake> m_take; ///< null until the take's first cut
    std::size_t m_partStart = 0;        ///< where the next part starts in the take
    bool m_partUnderWay = false;
    int m_parts = 0; ///< parts handed over
};

} // namespace vesper
