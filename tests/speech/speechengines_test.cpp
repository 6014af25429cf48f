// The one table of speech engines: the names the command line takes, and the
// engine that reads each file as the catalogue says.
#include "speech/speechengines.h"
#include "support/recordinglog.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <set>

using namespace vesper;
using vesper::test::RecordingLog;

namespace {

TEST(SpeechEngines, EachNameChoosesOneEngine)
{
    struct Case {
        const char *name;
        std::optional<SpeechEngine> engine;
    };
    const Case cases[] = {
        {"whisper", SpeechEngine::Whisper},
        {"parakeet", SpeechEngine::Parakeet},
        {"Whisper", std::nullopt},
        {"sphinx", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        const SpeechEngineInfo *engine = speechEngineNamed(QString::fromLatin1(c.name));
        ASSERT_EQ(engine != nullptr, c.engine.has_value()) << c.name;
        if (engine) {
            EXPECT_EQ(engine->id, *c.engine) << c.name;
            EXPECT_EQ(&speechEngine(engine->id), engine) << c.name;
        }
    }
    std::set<QString> names;
    for (const SpeechEngineInfo &engine : speechEngines())
        EXPECT_TRUE(names.insert(engine.name).second) << engine.name.toStdString();
    EXPECT_EQ(speechEngines().front().id, SpeechEngine::Whisper) << "the default engine";
}

// A file is read by the engine its catalogue entry names (Whisper for any
// other): each engine's own file check speaks in the log.
TEST(SpeechEngines, AFileIsReadByTheEngineTheCatalogueNames)
{
    QTemporaryDir dir;
    const std::pair<const char *, const char *> cases[] = {
        {"parakeet-tdt-0.6b-v3-f16.bin", "ERREUR Parakeet: Modèle invalide ("},
        {"ggml-small.bin", "ERREUR Whisper: Modèle invalide ("},
        {"own-model.bin", "ERREUR Whisper: Modèle invalide ("},
    };
    for (const auto &[file, line] : cases) {
        RecordingLog log;
        EXPECT_EQ(loadSpeechModel(dir.filePath(QString::fromLatin1(file))), nullptr) << file;
        EXPECT_EQ(log.lines().filter(QString::fromUtf8(line)).size(), 1)
            << file << ": " << log.lines().join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
