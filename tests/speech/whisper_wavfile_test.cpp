#include "audio/wavfile.h"
#include "whisper_wav_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace vesper;
using vesper::test::makeWav;

namespace {

TEST(WavFileTest, ReadsTheCommonEncodings)
{
    const std::vector<float> samples{0.0f, 0.5f, -0.5f, 0.25f, -1.0f, 0.75f};
    struct Case {
        int rate, channels, format, bits;
        bool extensible;
        float tolerance;
    };
    for (const Case &c : {Case{16000, 1, 1, 16, false, 1e-4f}, Case{44100, 2, 1, 16, false, 1e-4f},
                          Case{48000, 2, 3, 32, false, 0.0f}, Case{22050, 1, 1, 24, false, 1e-6f},
                          Case{48000, 2, 3, 32, true, 0.0f}, Case{8000, 3, 1, 16, true, 1e-4f}}) {
        QString error;
        const auto audio =
            parseWav(makeWav(samples, c.rate, c.channels, c.format, c.bits, c.extensible), &error);
        ASSERT_TRUE(audio) << error.toStdString();
        EXPECT_EQ(audio->sampleRate, c.rate);
        EXPECT_EQ(audio->channels, c.channels);
        EXPECT_EQ(audio->frames(), static_cast<int>(samples.size()) / c.channels);
        for (std::size_t i = 0; i < audio->samples.size(); ++i)
            EXPECT_NEAR(audio->samples[i], samples[i], c.tolerance) << c.bits << " bits";
    }
}

TEST(WavFileTest, RejectsBadFilesWithAReason)
{
    const QByteArray good = makeWav({0.1f, 0.2f}, 16000, 1, 1, 16);
    QByteArray noData = good.left(good.indexOf("data"));
    QByteArray badBits = makeWav({0.1f}, 16000, 1, 1, 16);
    badBits[34] = 12; // bits per sample
    QByteArray zeroRate = good;
    zeroRate[24] = zeroRate[25] = zeroRate[26] = zeroRate[27] = 0;
    for (const QByteArray &bytes :
         {QByteArray(), QByteArray("RIFF"), QByteArray("RIFF\0\0\0\0WAVX", 12), noData, badBits,
          zeroRate}) {
        QString error;
        EXPECT_FALSE(parseWav(bytes, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    QString error;
    EXPECT_FALSE(readWavFile(QStringLiteral("/nonexistent/file.wav"), &error));
    EXPECT_FALSE(error.isEmpty());
}

// Found by the fuzzer: a float file holding values far beyond full scale came
// out as they were, not in [-1, 1]. They are clipped; what is not a number is
// silence (64-bit too, where a huge value did not even fit a float).
TEST(WavFileTest, FloatSamplesOutsideFullScaleAreClipped)
{
    QString error;
    const auto found = readWavFile(
        QStringLiteral(VESPER_TEST_DATA_DIR "/fuzz-wav-float-out-of-range.wav"), &error);
    ASSERT_TRUE(found) << error.toStdString();
    ASSERT_FALSE(found->samples.empty());
    for (float s : found->samples)
        EXPECT_TRUE(s >= -1.0f && s <= 1.0f) << s;

    // Four 64-bit samples: the helper writes 4 bytes per value given.
    QByteArray doubles = makeWav(std::vector<float>(8, 0.0f), 16000, 1, 3, 64);
    const double values[] = {1e300, -1e300, std::nan(""), 0.25};
    std::memcpy(doubles.data() + doubles.size() - sizeof values, values, sizeof values);
    const auto clipped = parseWav(doubles, &error);
    ASSERT_TRUE(clipped) << error.toStdString();
    EXPECT_EQ(clipped->samples, (std::vector<float>{1.0f, -1.0f, 0.0f, 0.25f}));
}

TEST(WavFileTest, ToleratesADataChunkLongerThanTheFile)
{
    QByteArray bytes = makeWav({0.1f, 0.2f, 0.3f}, 16000, 1, 1, 16);
    bytes.chop(1); // half a sample cut off; the declared size now lies
    const auto audio = parseWav(bytes);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->frames(), 2);
}

} // namespace
