// The microphone of the user's choice, against a private PulseAudio server
// with two virtual microphones: the list the picker shows, the capture of the
// chosen one, and the default one when the chosen one is gone.
#include "audio/audiocaptureservice.h"
#include "audio/pulsesource.h"
#include "audio/pulsesourcelist.h"
#include "store/settingsstore.h"

#include "support/pulseserver.h"
#include "support/recordinglog.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <mutex>

namespace vesper {
namespace {

using test::PulseServer;

constexpr int kWaitMs = 10000;

/// The loudest block level seen while capturing.
class Loudness
{
public:
    explicit Loudness(AudioCaptureService &service)
    {
        service.onBufferCaptured = [this](const AudioBlock &block) {
            std::lock_guard lock(m_mutex);
            m_loudest = std::max(m_loudest, AudioCaptureService::calculateAmplitude(block));
            ++m_blocks;
        };
    }
    float loudest() const
    {
        std::lock_guard lock(m_mutex);
        return m_loudest;
    }
    int blocks() const
    {
        std::lock_guard lock(m_mutex);
        return m_blocks;
    }

private:
    mutable std::mutex m_mutex;
    float m_loudest = 0.0f;
    int m_blocks = 0;
};

class MicrophonesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!PulseServer::isAvailable())
            GTEST_SKIP() << "PulseAudio tools are not installed";
        ASSERT_TRUE(pulse.start()) << pulse.errorString().toStdString();
        ASSERT_TRUE(pulse.addSecondMicrophone()) << pulse.errorString().toStdString();
        pulse.useInThisProcess();
    }
    void TearDown() override { SettingsStore::shared().setInputDevice({}); }

    /// The speech, made once.
    static QString speechWav()
    {
        static const QString path = [] {
            const QString wav = test::testHome() + QStringLiteral("/micro.wav");
            QString error;
            EXPECT_TRUE(test::makeFrenchSpeechWav(QStringLiteral("Bonjour, ceci est un essai."),
                                                  wav, 48000, &error))
                << error.toStdString();
            return wav;
        }();
        return path;
    }

    /// Captures with the settings' microphone while the speech plays into
    /// `sink`; the loudest level heard, and the start's notice.
    std::pair<float, QString> captureWhilePlaying(const char *sink)
    {
        AudioCaptureService service; // the application's: the source the settings name
        Loudness loudness(service);
        const Outcome started = service.startCapture();
        EXPECT_TRUE(started) << (started ? "" : started.failure().message.toStdString());
        if (!started)
            return {};
        EXPECT_TRUE(QTest::qWaitFor([&] { return loudness.blocks() > 0; }, kWaitMs));
        EXPECT_TRUE(pulse.playWav(speechWav(), sink)) << pulse.errorString().toStdString();
        EXPECT_TRUE(pulse.waitForPlayback());
        const int after = loudness.blocks();
        EXPECT_TRUE(QTest::qWaitFor([&] { return loudness.blocks() >= after + 5; }, kWaitMs));
        service.stopCapture();
        return {loudness.loudest(), service.startNotice()};
    }

    PulseServer pulse;
};

std::vector<InputSource> virtualMicrophones(bool withSecond)
{
    std::vector<InputSource> sources{{QString::fromLatin1(PulseServer::kSourceName),
                                      QString::fromLatin1(PulseServer::kSourceDescription)}};
    if (withSecond) {
        sources.push_back({QString::fromLatin1(PulseServer::kSecondSourceName),
                           QString::fromLatin1(PulseServer::kSecondSourceDescription)});
    }
    return sources;
}

// The list holds the microphones by description, never a sink's monitor, and
// follows a microphone that goes and comes back.
TEST_F(MicrophonesTest, TheListFollowsTheServersMicrophones)
{
    PulseSourceList list;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return list.sources() == virtualMicrophones(true); }, kWaitMs))
        << list.sources().size() << " sources";

    ASSERT_TRUE(pulse.removeSecondMicrophone()) << pulse.errorString().toStdString();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return list.sources() == virtualMicrophones(false); }, kWaitMs));
    ASSERT_TRUE(pulse.addSecondMicrophone()) << pulse.errorString().toStdString();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return list.sources() == virtualMicrophones(true); }, kWaitMs));
}

// The sound server restarts (an update, a crash): the list empties, then
// comes back from the new server without the window being opened again.
TEST_F(MicrophonesTest, TheListComesBackWhenTheSoundServerRestarts)
{
    PulseSourceList list;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return list.sources() == virtualMicrophones(true); }, kWaitMs));
    pulse.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.sources().empty(); }, kWaitMs));
    // Let a reconnection find no server before the new one starts.
    QTest::qWait(static_cast<int>(PulseSourceList::kReconnectDelay.count()) + 500);
    EXPECT_TRUE(list.sources().empty());

    ASSERT_TRUE(pulse.start()) << pulse.errorString().toStdString();
    ASSERT_TRUE(pulse.addSecondMicrophone()) << pulse.errorString().toStdString();
    pulse.useInThisProcess();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return list.sources() == virtualMicrophones(true); }, kWaitMs));
}

// The chosen microphone is recorded, not the default one: speech played only
// into it is heard, speech played only into the default is not. Once it is
// gone, the default one records and the start says so, in the log too.
TEST_F(MicrophonesTest, TheChosenMicrophoneIsRecordedAndTheDefaultStandsInWhenItIsGone)
{
    constexpr float kHeard = 0.1f;
    constexpr float kSilent = 0.01f;
    SettingsStore::shared().setInputDevice(QString::fromLatin1(PulseServer::kSecondSourceName));

    auto [intoChosen, notice] = captureWhilePlaying(PulseServer::kSecondSinkName);
    EXPECT_GT(intoChosen, kHeard);
    EXPECT_TRUE(notice.isEmpty()) << notice.toStdString();
    auto [intoDefault, noNotice] = captureWhilePlaying(PulseServer::kSinkName);
    EXPECT_LT(intoDefault, kSilent);

    ASSERT_TRUE(pulse.removeSecondMicrophone()) << pulse.errorString().toStdString();
    test::RecordingLog log;
    auto [fallback, absent] = captureWhilePlaying(PulseServer::kSinkName);
    EXPECT_GT(fallback, kHeard);
    EXPECT_EQ(absent, PulseSource::absentSourceNotice(QStringLiteral("vmic2")));
    EXPECT_EQ(absent, QStringLiteral("Micro choisi « vmic2 » absent : micro par défaut utilisé"));
    EXPECT_TRUE(log.contains(QStringLiteral("Audio: ") + absent))
        << log.lines().join('\n').toStdString();
}

// The microphone check (the permission dot) asks about the chosen source:
// a sink's monitor chosen by hand is not a microphone, the default stands in.
TEST_F(MicrophonesTest, TheCheckFollowsTheChosenSource)
{
    struct Case {
        const char *chosen;
        const char *defaultSource;
        bool ok;
    };
    const Case cases[] = {
        {"vmic2", "vmic", true},
        {"vmic2", "vsink.monitor", true}, // the chosen one records, the default could not
        {"absent", "vmic", true},         // the default stands in
        {"absent", "vsink.monitor", false},
        {"vsink.monitor", "vmic", true}, // a monitor is no microphone: the default stands in
        {"", "vsink.monitor", false},
        {"", "vmic", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.chosen) + " / default " + c.defaultSource);
        ASSERT_TRUE(pulse.pactl(
            {QStringLiteral("set-default-source"), QString::fromLatin1(c.defaultSource)}))
            << pulse.errorString().toStdString();
        EXPECT_EQ(PulseSource::checkMicrophone(QString::fromLatin1(c.chosen)).ok(), c.ok);
    }
}

} // namespace
} // namespace vesper
