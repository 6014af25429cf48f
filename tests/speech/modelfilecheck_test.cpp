// The model file check before whisper.cpp: generated models damaged the ways
// downloads and disks damage them (cut short, header bytes flipped, another
// format altogether) are refused with a reason, through the check and through
// the real provider, which keeps the model it had; a good model still loads.
#include "speech/modelfilecheck.h"
#include "speech/engines/whisperprovider.h"
#include "support/recordinglog.h"
#include "whisper_testutil.h"

#include <ggml.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace vesper;
using vesper::test::RecordingLog;
using vesper::test::testModel;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::int32_t int32At(const QByteArray &bytes, qsizetype offset)
{
    std::int32_t v = 0;
    std::memcpy(&v, bytes.constData() + offset, sizeof v);
    return v;
}

// Layout of the generated model: magic and 11 header fields, the mel filter
// bank (rows × columns floats), the vocabulary, then the tensor records.
constexpr qsizetype kHeaderEnd = 4 + 11 * 4;

qsizetype filtersEnd(const QByteArray &model)
{
    const qsizetype rows = int32At(model, kHeaderEnd);
    const qsizetype columns = int32At(model, kHeaderEnd + 4);
    return kHeaderEnd + 8 + rows * columns * 4;
}

qsizetype vocabularyEnd(const QByteArray &model)
{
    qsizetype at = filtersEnd(model);
    const std::int32_t tokens = int32At(model, at);
    at += 4;
    for (std::int32_t i = 0; i < tokens; ++i)
        at += 4 + int32At(model, at);
    return at;
}

struct Damaged {
    std::string what;
    QByteArray bytes;
};

/// The generated model damaged in every way the tests try.
std::vector<Damaged> damagedModels(const QByteArray &good)
{
    std::vector<Damaged> out;
    const qsizetype vocabEnd = vocabularyEnd(good);
    // Cut short: inside the magic, the header, the filters, the vocabulary;
    // exactly where the tensors begin (whisper.cpp would take that for an
    // empty model); inside the first tensor record; then through the weights
    // up to one byte short.
    const std::vector<qsizetype> cuts{0,
                                      2,
                                      kHeaderEnd - 1,
                                      kHeaderEnd,
                                      filtersEnd(good) - 100,
                                      filtersEnd(good),
                                      vocabEnd - 3,
                                      vocabEnd,
                                      vocabEnd + 6,
                                      vocabEnd + 40,
                                      good.size() / 3,
                                      good.size() / 2,
                                      good.size() * 9 / 10,
                                      good.size() - 1};
    for (qsizetype cut : cuts)
        out.push_back({"cut at " + std::to_string(cut), good.left(cut)});
    // A byte of each header field flipped (the magic, the 11 hyper-parameters,
    // the filter bank's size), low byte and high byte.
    for (qsizetype field = 0; field < kHeaderEnd + 8; field += 4) {
        for (qsizetype i : {field, field + 3}) {
            QByteArray b = good;
            b[i] = static_cast<char>(b[i] ^ 0xff);
            out.push_back({"header byte " + std::to_string(i) + " flipped", b});
        }
    }
    // The first tensor record with a dimension count, name length and type
    // that whisper.cpp would use unchecked.
    for (const auto &[offset, value] : std::vector<std::pair<qsizetype, std::int32_t>>{
             {0, 200}, {0, 0}, {4, -5}, {4, 1 << 30}, {8, 9999}}) {
        QByteArray b = good;
        std::memcpy(b.data() + vocabEnd + offset, &value, sizeof value);
        out.push_back(
            {"tensor field " + std::to_string(offset) + " = " + std::to_string(value), b});
    }
    // A few bytes past the last tensor.
    out.push_back({"trailing bytes", good + QByteArray(7, '\0')});
    // Other formats.
    QByteArray wav("RIFF\x24\0\0\0WAVEfmt ", 16);
    wav += QByteArray(64, '\1');
    out.push_back({"wav file", wav});
    out.push_back({"gguf file", QByteArray("GGUF\x03\0\0\0", 8) + QByteArray(4096, '\0')});
    out.push_back(
        {"html page", QByteArray("<!DOCTYPE html><html><body>Not Found</body></html>\n")});
    out.push_back({"zeros", QByteArray(1 << 16, '\0')});
    return out;
}

class ModelFileCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        good = readAll(testModel("text"));
        ASSERT_GT(good.size(), 1 << 20);
        ASSERT_TRUE(dir.isValid());
    }

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }

    QByteArray good;
    QTemporaryDir dir;
};

TEST_F(ModelFileCheck, GeneratedModelsPass)
{
    for (const char *behaviour : {"text", "silent"}) {
        EXPECT_EQ(whisperModelFileProblem(testModel(behaviour)), std::nullopt) << behaviour;
        const QByteArray bytes = readAll(testModel(behaviour));
        EXPECT_EQ(whisperModelDataProblem(bytes.constData(), std::size_t(bytes.size())),
                  std::nullopt)
            << behaviour;
    }
}

TEST_F(ModelFileCheck, EveryDamageIsRefusedWithAReason)
{
    for (const Damaged &d : damagedModels(good)) {
        SCOPED_TRACE(d.what);
        const auto fromMemory =
            whisperModelDataProblem(d.bytes.constData(), std::size_t(d.bytes.size()));
        ASSERT_TRUE(fromMemory.has_value());
        EXPECT_FALSE(fromMemory->isEmpty());
        EXPECT_EQ(whisperModelFileProblem(write(QStringLiteral("m.bin"), d.bytes)), fromMemory);
    }
}

TEST(ModelFileCheckTypes, LayoutsAreGgmlsOwn)
{
    int known = 0;
    for (int type = 0; type < GGML_TYPE_COUNT; ++type) {
        const auto layout = whisperTensorTypeLayout(type);
        if (!layout)
            continue;
        ++known;
        EXPECT_EQ(layout->blockElements, ggml_blck_size(ggml_type(type))) << type;
        EXPECT_EQ(layout->blockBytes, static_cast<long long>(ggml_type_size(ggml_type(type))))
            << type;
    }
    EXPECT_EQ(known, 14); // the weight types, and 32-bit integers (Parakeet's counters)
    EXPECT_FALSE(whisperTensorTypeLayout(-1));
    EXPECT_FALSE(whisperTensorTypeLayout(GGML_TYPE_COUNT));
}

TEST_F(ModelFileCheck, MissingOrUnreadableFile)
{
    EXPECT_EQ(whisperModelFileProblem(dir.filePath(QStringLiteral("missing.bin"))),
              QStringLiteral("fichier illisible"));
    EXPECT_EQ(whisperModelFileProblem(dir.path()), QStringLiteral("fichier illisible"));
}

// The real provider never hands a damaged file to whisper.cpp (which would
// stop this test process on several of them): the switch fails, the log
// names the file, the model it had keeps transcribing.
TEST_F(ModelFileCheck, ProviderRefusesDamagedFilesAndKeepsItsModel)
{
    auto provider = WhisperProvider::withModel(testModel("text"));
    ASSERT_TRUE(provider->isLoaded());
    RecordingLog log;
    for (const Damaged &d : damagedModels(good)) {
        SCOPED_TRACE(d.what);
        log.clear();
        const QString path = write(QStringLiteral("ggml-medium.bin"), d.bytes);
        EXPECT_FALSE(provider->switchModel(path));
        EXPECT_TRUE(provider->isLoaded());
        const QStringList lines = log.lines();
        ASSERT_EQ(lines.filter(QStringLiteral("ERREUR Whisper: Modèle invalide (")).size(), 1)
            << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.filter(QStringLiteral("ERREUR Whisper: Modèle invalide ("))[0].endsWith(
            QStringLiteral(") : ") + path));
        EXPECT_TRUE(lines.contains(QStringLiteral("ERREUR Whisper: Échec chargement modèle")));
        EXPECT_TRUE(lines.contains(QStringLiteral("Whisper: Modèle précédent conservé")));
    }

    // A damaged file at construction: no model, sessions fail, nothing stops.
    auto none =
        WhisperProvider::withModel(write(QStringLiteral("cut.bin"), good.left(good.size() / 2)));
    EXPECT_FALSE(none->isLoaded());
    EXPECT_FALSE(none->startTranscription(QStringLiteral("fr")).ok());

    // A good model switched in afterwards works.
    ASSERT_TRUE(none->switchModel(write(QStringLiteral("good.bin"), good)));
    test::SineSource source(48000, 1, 440.0);
    std::optional<TranscriptionResult> last;
    Subscription sub = none->resultPublisher().subscribe(
        [&](const std::optional<TranscriptionResult> &r) { last = r; });
    last.reset();
    ASSERT_TRUE(none->startTranscription(QStringLiteral("fr")).ok());
    for (int i = 0; i < 50; ++i)
        none->processAudioBuffer(source.next(1024));
    none->stopTranscription();
    ASSERT_TRUE(test::waitUntil([&] { return last.has_value(); }));
    EXPECT_EQ(last->text, QStringLiteral("Bonjour à tous."));
}

} // namespace
