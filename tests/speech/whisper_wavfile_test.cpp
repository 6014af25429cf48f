#include "speech/wavfile.h"
#include "whisper_wav_test.h"

#include <gtest/gtest.h>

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

TEST(WavFileTest, ToleratesADataChunkLongerThanTheFile)
{
    QByteArray bytes = makeWav({0.1f, 0.2f, 0.3f}, 16000, 1, 1, 16);
    bytes.chop(1); // half a sample cut off; the declared size now lies
    const auto audio = parseWav(bytes);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->frames(), 2);
}

} // namespace
