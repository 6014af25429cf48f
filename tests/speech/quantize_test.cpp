// Quantized copies of generated Whisper and Parakeet models, made with the
// whisper.cpp tree's own quantize programs: they pass the model file check,
// load and transcribe; a failed quantization leaves the destination as it was.
#include "speech/modelfilecheck.h"
#include "speech/modelquantizer.h"
#include "speech/engines/parakeetprovider.h"
#include "speech/engines/whisperprovider.h"
#include "support/recordinglog.h"
#include "whisper_testutil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace vesper;
using namespace vesper::test;

namespace {

constexpr int kWaitMs = 120000;

QString parakeetModel()
{
    return QStringLiteral(VESPER_TEST_MODEL_DIR "/parakeet-tiny-text.bin");
}

/// Runs one quantization to its end; its error ("" on success).
QString quantize(const QString &input, const QString &output, const QString &type)
{
    ModelQuantizer quantizer(QCoreApplication::applicationDirPath());
    QSignalSpy finished(&quantizer, &ModelQuantizer::finished);
    EXPECT_TRUE(quantizer.start(input, output, type));
    if (finished.isEmpty() && !finished.wait(kWaitMs))
        return QStringLiteral("no end");
    return finished.first().first().toString();
}

/// The text a provider of the file gives for a second of a voiced tone.
QString transcribeWith(std::unique_ptr<SpeechProvider> provider)
{
    std::optional<TranscriptionResult> result;
    auto subscription =
        provider->resultPublisher().subscribe([&](const std::optional<TranscriptionResult> &r) {
            if (r && r->isFinal)
                result = r;
        });
    EXPECT_TRUE(provider->startTranscription(QStringLiteral("fr-FR")));
    SineSource source(16000, 1, 220.0);
    for (int i = 0; i < 16; ++i)
        provider->processAudioBuffer(source.next(1000));
    provider->stopTranscription();
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, kWaitMs));
    return result ? result->text : QStringLiteral("(none)");
}

TEST(Quantize, QuantizedCopiesPassTheCheckLoadAndTranscribe)
{
    QTemporaryDir dir;
    for (const bool parakeet : {false, true}) {
        for (const char *type : {"q8_0", "q5_0"}) {
            SCOPED_TRACE(std::string(parakeet ? "parakeet " : "whisper ") + type);
            const QString input = parakeet ? parakeetModel() : testModel("text");
            const QString output = dir.filePath(
                QStringLiteral("%1-%2.bin").arg(parakeet ? "parakeet" : "whisper", type));
            ASSERT_EQ(quantize(input, output, QString::fromLatin1(type)), QString());
            EXPECT_FALSE(QFileInfo::exists(output + QStringLiteral(".quantize-part")));
            EXPECT_LT(QFileInfo(output).size(), QFileInfo(input).size());
            EXPECT_EQ(parakeet ? parakeetModelFileProblem(output) : whisperModelFileProblem(output),
                      std::nullopt);
            std::unique_ptr<SpeechProvider> provider;
            if (parakeet)
                provider = ParakeetProvider::withModel(output);
            else
                provider = WhisperProvider::withModel(output);
            ASSERT_TRUE(provider->isLoaded());
            EXPECT_EQ(transcribeWith(std::move(provider)), QStringLiteral("Bonjour à tous."));
        }
    }
}

// A file no engine reads, or an unknown type: an error in words, and the
// destination (here an older model) untouched, no temporary file left.
TEST(Quantize, AFailedQuantizationLeavesTheDestinationAsItWas)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.bin"));
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    const QString output = dir.filePath(QStringLiteral("model.bin"));
    ASSERT_TRUE(QFile::copy(parakeetModel(), output));
    const auto before = QFileInfo(output).size();

    struct Case {
        QString input, type;
    };
    for (const Case &c :
         {Case{junk, QStringLiteral("q8_0")}, Case{parakeetModel(), QStringLiteral("q4_k")}}) {
        SCOPED_TRACE(c.type.toStdString());
        RecordingLog log;
        EXPECT_NE(quantize(c.input, output, c.type), QString());
        EXPECT_FALSE(log.lines().filter(QStringLiteral("ERREUR Quantification : ")).isEmpty());
        EXPECT_EQ(QFileInfo(output).size(), before);
        EXPECT_FALSE(QFileInfo::exists(output + QStringLiteral(".quantize-part")));
    }
}

} // namespace
