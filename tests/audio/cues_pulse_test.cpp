// The dictation's sounds: which change of state plays which cue, the cues
// heard on a private PulseAudio server in a dictation's order, and the start
// cue kept out of the take.
#include "audio/audiocaptureservice.h"
#include "audio/cueplayer.h"
#include "audio/dictationcues.h"

#include "support/pulseserver.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <mutex>
#include <numbers>

namespace vesper {
namespace {

using test::PulseServer;
using Kind = AppState::Kind;

constexpr int kWaitMs = 10000;

TEST(DictationCues, EachChangeOfStateAndItsCue)
{
    struct Case {
        Kind before;
        Kind after;
        std::optional<Cue> cue;
    };
    const Case cases[] = {
        {Kind::Idle, Kind::Listening, Cue::Start},
        {Kind::Listening, Kind::Listening, std::nullopt}, // the level moves
        {Kind::Listening, Kind::Processing, Cue::Stop},
        {Kind::Listening, Kind::Idle, Cue::Stop}, // cancelled
        {Kind::Processing, Kind::Success, std::nullopt},
        {Kind::Processing, Kind::Error, Cue::Error},
        {Kind::Idle, Kind::Error, Cue::Error}, // a start that failed
        {Kind::Success, Kind::Idle, std::nullopt},
        {Kind::Error, Kind::Idle, std::nullopt},
        {Kind::Processing, Kind::Idle, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DictationCues::cueFor(c.before, c.after), c.cue)
            << static_cast<int>(c.before) << " → " << static_cast<int>(c.after);
    }
}

/// What the capture hears, as the sequence of cue notes (Hz): each run of
/// 10 ms frames dominated by one of the cues' notes counts once.
class NoteListener
{
public:
    explicit NoteListener(AudioCaptureService &service)
    {
        service.onBufferCaptured = [this](const AudioBlock &block) {
            std::lock_guard lock(m_mutex);
            m_rate = block.sampleRate;
            for (int f = 0; f < block.frameLength; ++f)
                m_frame.push_back(block.sample(f, 0));
            const auto frameLength = static_cast<std::size_t>(m_rate / 100);
            while (m_frame.size() >= frameLength) {
                hear(std::vector<float>(m_frame.begin(), m_frame.begin() + frameLength));
                m_frame.erase(m_frame.begin(), m_frame.begin() + frameLength);
            }
            ++m_blocks;
        };
    }
    std::vector<int> notes() const
    {
        std::lock_guard lock(m_mutex);
        return m_notes;
    }
    int blocks() const
    {
        std::lock_guard lock(m_mutex);
        return m_blocks;
    }
    /// No note sounds now.
    bool quiet() const
    {
        std::lock_guard lock(m_mutex);
        return m_current == 0;
    }

private:
    void hear(const std::vector<float> &frame)
    {
        double energy = 0.0;
        for (float x : frame)
            energy += static_cast<double>(x) * x;
        int heard = 0;
        if (energy / static_cast<double>(frame.size()) > 1e-4) {
            for (int hz : {330, 660, 990}) {
                // Goertzel: a pure tone gives |X|² ≈ energy · N / 2.
                const double w = 2.0 * std::numbers::pi * hz / m_rate;
                double s1 = 0.0, s2 = 0.0;
                for (float x : frame) {
                    const double s = x + 2.0 * std::cos(w) * s1 - s2;
                    s2 = s1;
                    s1 = s;
                }
                const double power = s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
                if (power > 0.5 * energy * static_cast<double>(frame.size()) / 2.0)
                    heard = hz;
            }
        }
        if (heard != m_current && heard != 0)
            m_notes.push_back(heard);
        m_current = heard;
    }

    mutable std::mutex m_mutex;
    double m_rate = 48000.0;
    std::vector<float> m_frame;
    std::vector<int> m_notes;
    int m_current = 0;
    int m_blocks = 0;
};

class CuesPulse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!PulseServer::isAvailable())
            GTEST_SKIP() << "PulseAudio tools are not installed";
        // The virtual microphone hears the default sink, where the cues play.
        ASSERT_TRUE(pulse.start()) << pulse.errorString().toStdString();
        pulse.useInThisProcess();
        player = std::make_unique<CuePlayer>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->isReady(); }, kWaitMs))
            << "the cues never reached the server's sample cache";
    }

    /// Until `count` notes were heard and the last one has ended.
    bool waitForNotes(const NoteListener &listener, std::size_t count)
    {
        return QTest::qWaitFor([&] { return listener.notes().size() >= count && listener.quiet(); },
                               kWaitMs);
    }

    PulseServer pulse;
    std::unique_ptr<CuePlayer> player;
    Observable<AppState> states{AppState::idle()};
};

TEST_F(CuesPulse, ADictationsCuesAreHeardInOrderAndNoneWhenOff)
{
    AudioCaptureService capture;
    NoteListener listener(capture);
    ASSERT_TRUE(capture.startCapture());
    bool enabled = true;
    DictationCues cues(
        states, [&] { return enabled; }, [&](Cue cue) { player->play(cue); });

    states.set(AppState::listening(0.0f));
    ASSERT_TRUE(waitForNotes(listener, 2));
    states.set(AppState::listening(0.4f)); // the level moves: no cue
    states.set(AppState::processing());
    ASSERT_TRUE(waitForNotes(listener, 4));
    states.set(AppState::error(VesperError::NoTextDetected));
    ASSERT_TRUE(waitForNotes(listener, 5));
    EXPECT_EQ(listener.notes(), (std::vector<int>{660, 990, 990, 660, 330}));

    // Off: a whole dictation plays nothing; the next cue heard is the one
    // played once they are on again (the server plays them in order).
    states.set(AppState::idle());
    enabled = false;
    states.set(AppState::listening(0.0f));
    states.set(AppState::processing());
    enabled = true;
    states.set(AppState::error(VesperError::NoTextDetected));
    ASSERT_TRUE(waitForNotes(listener, 6));
    EXPECT_EQ(listener.notes(), (std::vector<int>{660, 990, 990, 660, 330, 330}));
    capture.stopCapture();
}

// The sound server restarts: the next cue finds the connection gone and
// connects again (that cue is not heard); the cues are uploaded to the new
// server and the following ones are heard.
TEST_F(CuesPulse, TheCuesComeBackWhenTheSoundServerRestarts)
{
    pulse.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->isReady(); }, kWaitMs));
    ASSERT_TRUE(pulse.start()) << pulse.errorString().toStdString();
    pulse.useInThisProcess();
    player->play(Cue::Start);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->isReady(); }, kWaitMs))
        << "the cues never reached the new server's sample cache";

    AudioCaptureService capture;
    NoteListener listener(capture);
    ASSERT_TRUE(capture.startCapture());
    player->play(Cue::Error);
    ASSERT_TRUE(waitForNotes(listener, 1));
    EXPECT_EQ(listener.notes(), (std::vector<int>{330}));
    capture.stopCapture();
}

// The start cue plays right after the capture starts: the span dropped at
// the start keeps it out of the take, and what follows is delivered.
TEST_F(CuesPulse, TheStartCueNeverReachesTheTake)
{
    AudioCaptureService capture;
    capture.setLeadingDrop([] { return kStartCueDrop; });
    NoteListener listener(capture);
    DictationCues cues(
        states, [] { return true; }, [&](Cue cue) { player->play(cue); });
    ASSERT_TRUE(capture.startCapture());
    states.set(AppState::listening(0.0f));
    // A second of the take delivered, then the stop cue, heard whole.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.blocks() >= 48; }, kWaitMs));
    player->play(Cue::Stop);
    ASSERT_TRUE(waitForNotes(listener, 2));
    EXPECT_EQ(listener.notes(), (std::vector<int>{990, 660}));
    capture.stopCapture();
}

} // namespace
} // namespace vesper
