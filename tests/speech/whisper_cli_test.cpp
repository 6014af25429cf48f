// `vesper transcribe` end to end: a WAV file through the real provider and
// a generated model, as a user would run it.
#include "whisper_testutil.h"
#include "whisper_wav_test.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <numbers>

using vesper::test::makeWav;
using vesper::test::testModel;

namespace {

struct CommandRun {
    int status;
    QString out;
    QString err;
};

CommandRun vesper(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(VESPER_BINARY_DIR "/bin/vesper"), args);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

class TranscribeCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::vector<float> samples;
        for (int i = 0; i < 44100 * 3 / 2; ++i) {
            const float v =
                static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220.0 * i / 44100.0));
            // Not in opposite phase: their mono mix would be silence, which
            // never reaches Whisper.
            samples.push_back(v);
            samples.push_back(0.5f * v);
        }
        wav = dir.path() + QStringLiteral("/clip.wav");
        QFile file(wav);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(makeWav(samples, 44100, 2, 1, 16));
    }
    QTemporaryDir dir;
    QString wav;
};

TEST_F(TranscribeCommandTest, PrintsTheTranscriptAloneOnStandardOutput)
{
    const CommandRun run =
        vesper({QStringLiteral("transcribe"), QStringLiteral("--model"), testModel("text"), wav});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("Bonjour à tous.\n"));
    EXPECT_TRUE(run.err.contains(QStringLiteral("Whisper: Fin capture — 24000 samples (1.5s)")))
        << run.err.toStdString();
}

TEST_F(TranscribeCommandTest, FailsClearlyOnBadInput)
{
    QFile bad(dir.path() + QStringLiteral("/bad.bin"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a model");
    bad.close();

    struct Case {
        QStringList args;
        const char *message;
    };
    const Case cases[] = {
        {{QStringLiteral("--model"), testModel("text"),
          dir.path() + QStringLiteral("/missing.wav")},
         "cannot read"},
        {{QStringLiteral("--model"), testModel("text"), testModel("text")}, "not a WAV file"},
        {{QStringLiteral("--model"), bad.fileName(), wav}, "could not be loaded"},
        {{QStringLiteral("--model"), dir.path() + QStringLiteral("/none.bin"), wav},
         "model file not found"},
        {{QStringLiteral("--engine"), QStringLiteral("sphinx"),
          dir.path() + QStringLiteral("/missing.wav")},
#ifdef VESPER_HAVE_SPHINX
         "vesper: "},
#else
         "VESPER_SPHINX"},
#endif
        {{QStringLiteral("--engine"), QStringLiteral("other"), wav}, "unknown engine"},
        {{QStringLiteral("--model")}, "needs a value"},
        {{}, "no WAV file"},
    };
    for (const Case &c : cases) {
        const CommandRun run = vesper(QStringList{QStringLiteral("transcribe")} + c.args);
        EXPECT_NE(run.status, 0) << c.message;
        EXPECT_TRUE(run.out.isEmpty()) << c.message;
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    }
}

// Real English speech through the system recogniser, from the command line.
TEST(TranscribeCommand, SphinxEngineRecognisesEnglishSpeech)
{
    QTemporaryDir dir;
    const QString wav = dir.path() + QStringLiteral("/hello.wav");
    ASSERT_EQ(QProcess::execute(QStringLiteral("espeak-ng"),
                                {QStringLiteral("-v"), QStringLiteral("en-us"),
                                 QStringLiteral("-w"), wav, QStringLiteral("hello world")}),
              0);
    const CommandRun run = vesper(
        {QStringLiteral("transcribe"), QStringLiteral("--engine"), QStringLiteral("sphinx"), wav});
#ifdef VESPER_HAVE_SPHINX
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // Standard output carries the transcript alone; the log lines go to standard error.
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << run.out.toStdString();
    EXPECT_TRUE(lines.first().contains(QLatin1String("hello"))) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("Speech: Modèle chargé ✓")))
        << run.err.toStdString();
#else
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.contains(QLatin1String("VESPER_SPHINX"))) << run.err.toStdString();
#endif
}

} // namespace
