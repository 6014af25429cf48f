/*
 * These tests check the speech model catalogue from its fixed table of entries through to choosing
 * and loading a model at start-up. Registry lookups, byte-count formatting and JSON coding are
 * checked directly against expected values. File checks run either in a redirected test home,
 * where the models folder is created on first use, or against a path set held in memory that the
 * catalogue consults through a callback. Start-up runs in two steps: startupCandidates orders the
 * paths to try, and loadFirstOf tries them against a host. ScriptedHost replies synchronously, so
 * each fallback chain finishes inside the call.
 */
#include "core/services.h"
#include "models/embeddedmodel.h"
#include "models/modelcatalogue.h"
#include "models/modeldownloadmanager.h"
#include "models/whispermodelregistry.h"

#include "support/recordinglog.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace vesper;

namespace {

// Empties the folder but keeps it. A symlinked directory is removed as a link, so
// removeRecursively never walks into its target. The Hidden and System flags make dot files go
// too.
void clearDirectory(const QString &path)
{
    QDir dir(path);
    for (const QFileInfo &entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

// An ASSERT inside a void helper only returns from the helper, so the calling test carries on
// after a failed open. The file is closed when f leaves scope, so the content is on disk once
// touch returns.
void touch(const QString &path, const QByteArray &content = "x")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

} // namespace

TEST(ModelCatalogue, HoldsTheWhisperModelsSmallestFirstThenParakeet)
{
    // Mirrors the fields of one registry entry; url holds only the host prefix, and the file name
    // is appended when comparing.
    struct Row {
        const char *id, *displayName, *filename;
        qint64 sizeBytes;
        const char *quality;
        bool isEmbedded;
        SpeechEngine engine;
        const char *url;
    };
    const char *const whisperHost = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";
    // The order is the registry's own, and later tests index into it: 0 is small, 1 medium, 2
    // large-v3 and 3 the Parakeet entry. The three full Whisper models come first, smallest first,
    // and the quantized variants follow in the order listed, not by size. Only small is embedded.
    const Row expected[] = {
        {"small", "Small", "ggml-small.bin", 488000000, "Bonne", true, SpeechEngine::Whisper,
         whisperHost},
        {"medium", "Medium", "ggml-medium.bin", 1530000000, "Très bonne", false,
         SpeechEngine::Whisper, whisperHost},
        {"large-v3", "Large v3", "ggml-large-v3.bin", 3100000000, "Excellente", false,
         SpeechEngine::Whisper, whisperHost},
        // The converted file the Parakeet library's documentation names.
        {"parakeet-v3", "Parakeet v3 (rapide)", "parakeet-tdt-0.6b-v3-f16.bin", 1256000000,
         "Très bonne", false, SpeechEngine::Parakeet,
         "https://huggingface.co/ggml-org/parakeet-GGUF/resolve/main/"},
        // The quantized files the whisper.cpp tree's download script names.
        {"small-q5_1", "Small (q5_1)", "ggml-small-q5_1.bin", 190000000, "Bonne", false,
         SpeechEngine::Whisper, whisperHost},
        {"small-q8_0", "Small (q8_0)", "ggml-small-q8_0.bin", 264000000, "Bonne", false,
         SpeechEngine::Whisper, whisperHost},
        {"medium-q5_0", "Medium (q5_0)", "ggml-medium-q5_0.bin", 539000000, "Très bonne", false,
         SpeechEngine::Whisper, whisperHost},
        {"medium-q8_0", "Medium (q8_0)", "ggml-medium-q8_0.bin", 823000000, "Très bonne", false,
         SpeechEngine::Whisper, whisperHost},
        {"large-v3-q5_0", "Large v3 (q5_0)", "ggml-large-v3-q5_0.bin", 1080000000, "Excellente",
         false, SpeechEngine::Whisper, whisperHost},
        {"large-v3-turbo-q5_0", "Large v3 Turbo (q5_0)", "ggml-large-v3-turbo-q5_0.bin", 574000000,
         "Excellente", false, SpeechEngine::Whisper, whisperHost},
        {"large-v3-turbo-q8_0", "Large v3 Turbo (q8_0)", "ggml-large-v3-turbo-q8_0.bin", 874000000,
         "Excellente", false, SpeechEngine::Whisper, whisperHost},
    };
    const auto &models = WhisperModelRegistry::models();
    // Checked first so that expected[i] stays in bounds inside the loop.
    ASSERT_EQ(models.size(), static_cast<qsizetype>(std::size(expected)));
    for (qsizetype i = 0; i < models.size(); ++i) {
        const auto &m = models[i];
        const Row &r = expected[i];
        EXPECT_EQ(m.id, QString::fromUtf8(r.id));
        EXPECT_EQ(m.displayName, QString::fromUtf8(r.displayName));
        EXPECT_EQ(m.filename, QString::fromUtf8(r.filename));
        EXPECT_EQ(m.sizeBytes, r.sizeBytes);
        EXPECT_EQ(m.quality, QString::fromUtf8(r.quality));
        EXPECT_EQ(m.isEmbedded, r.isEmbedded);
        EXPECT_EQ(m.engine, r.engine);
        // For example, small's URL is the Whisper prefix followed by "ggml-small.bin".
        EXPECT_EQ(m.downloadURL.toString(), QString::fromUtf8(r.url) + m.filename);
    }
    // The same address on a second call shows that models() returns one list built once, not a
    // fresh copy.
    EXPECT_EQ(&WhisperModelRegistry::models(), &models); // built once

    // The engine travels through JSON; Whisper entries keep their seven keys.
    const QJsonObject json = models[3].toJson();
    // The Parakeet entry writes an "engine" key; the Whisper entry checked below has none.
    EXPECT_EQ(json.value(QStringLiteral("engine")).toString(), QStringLiteral("parakeet"));
    EXPECT_EQ(WhisperModelInfo::fromJson(json), models[3]);
    // An engine name the code does not know makes fromJson return an empty optional rather than
    // fall back to Whisper.
    QJsonObject unknown = json;
    unknown.insert(QStringLiteral("engine"), QStringLiteral("vosk"));
    EXPECT_FALSE(WhisperModelInfo::fromJson(unknown).has_value());
}

TEST(ModelCatalogue, LooksModelsUpByExactId)
{
    // Only exact ids match, so a case difference ("Medium"), a prefix ("large"), an empty id or a
    // trailing space all miss.
    const struct {
        const char *id;
        int index; // -1: none
    } cases[] = {{"small", 0},  {"medium", 1}, {"large-v3", 2}, {"Medium", -1},
                 {"large", -1}, {"", -1},      {"small ", -1}};
    for (const auto &c : cases) {
        const auto found = WhisperModelRegistry::model(QString::fromUtf8(c.id));
        if (c.index < 0) {
            EXPECT_FALSE(found.has_value()) << c.id;
        } else {
            ASSERT_TRUE(found.has_value()) << c.id;
            EXPECT_EQ(*found, WhisperModelRegistry::models()[c.index]);
        }
    }
    // The default is the embedded small model, which is what makes it usable without a download.
    EXPECT_EQ(WhisperModelRegistry::defaultModel().id, QStringLiteral("small"));
    EXPECT_TRUE(WhisperModelRegistry::defaultModel().isEmbedded);
}

TEST(ModelCatalogue, SizesAreDecimalInTheUsersLocale)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale french(QLocale::French, QLocale::France);
    // Units are decimal powers of 1000 with at most three significant digits. So 262144 bytes is
    // 262.144 kB, shown as "262 kB", and 1530000000 is shown as "1.53 GB". Below 1000 the count is
    // given in bytes, and French uses a comma with Go, Mo, ko and octets.
    const struct {
        qint64 bytes;
        const char *en, *fr;
    } cases[] = {
        {3100000000, "3.1 GB", "3,1 Go"}, {1530000000, "1.53 GB", "1,53 Go"},
        {488000000, "488 MB", "488 Mo"},  {1000, "1 kB", "1 ko"},
        {262144, "262 kB", "262 ko"},     {999, "999 bytes", "999 octets"},
        {0, "0 bytes", "0 octets"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(formatByteCount(c.bytes, english), QString::fromUtf8(c.en)) << c.bytes;
        EXPECT_EQ(formatByteCount(c.bytes, french), QString::fromUtf8(c.fr)) << c.bytes;
    }

    // sizeFormatted follows the user's locale.
    const QLocale saved;
    QLocale::setDefault(french);
    EXPECT_EQ(WhisperModelRegistry::model(QStringLiteral("large-v3"))->sizeFormatted(),
              QStringLiteral("3,1 Go"));
    QLocale::setDefault(english);
    EXPECT_EQ(WhisperModelRegistry::model(QStringLiteral("large-v3"))->sizeFormatted(),
              QStringLiteral("3.1 GB"));
    QLocale::setDefault(saved);
}

TEST(ModelCatalogue, CodesToJsonWithItsFieldNames)
{
    const auto &large = WhisperModelRegistry::models()[2];
    const QJsonObject json = large.toJson();
    // QJsonObject::keys() comes back sorted; a Whisper entry has exactly these seven keys and no
    // "engine".
    EXPECT_EQ(json.keys(), (QStringList{"displayName", "downloadURL", "filename", "id",
                                        "isEmbedded", "quality", "sizeBytes"}));
    // The value is read with toInteger because 3100000000 does not fit in a 32-bit int.
    EXPECT_EQ(json.value(QStringLiteral("sizeBytes")).toInteger(), 3100000000);
    EXPECT_EQ(json.value(QStringLiteral("downloadURL")).toString(), large.downloadURL.toString());

    // Round trip through text; a missing or mistyped key is refused.
    const QJsonObject reread = QJsonDocument::fromJson(QJsonDocument(json).toJson()).object();
    EXPECT_EQ(WhisperModelInfo::fromJson(reread), large);
    QJsonObject missing = json;
    missing.remove(QStringLiteral("quality"));
    EXPECT_FALSE(WhisperModelInfo::fromJson(missing).has_value());
    QJsonObject mistyped = json;
    mistyped.insert(QStringLiteral("isEmbedded"), QStringLiteral("yes"));
    EXPECT_FALSE(WhisperModelInfo::fromJson(mistyped).has_value());
}

TEST(ModelFiles, LiveInTheUsersDataFolderAndCountWhenPresent)
{
    const QString expectedDir =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
        QStringLiteral("/Vesper/Models");
    // The test environment points the data location inside the test home, so no real user folder
    // is touched.
    ASSERT_TRUE(expectedDir.startsWith(test::testHome()));
    // This holds only if nothing earlier in the process called modelsDirectory(), because that
    // call creates the folder as a side effect, as the next two lines show.
    EXPECT_FALSE(QFileInfo::exists(expectedDir)); // nothing made before first use
    EXPECT_EQ(ModelDownloadManager::modelsDirectory(), expectedDir);
    EXPECT_TRUE(QFileInfo(expectedDir).isDir()); // made on first use
    clearDirectory(expectedDir);

    // Created after the folder is emptied, so only files made by this test are present.
    ModelDownloadManager manager;
    const auto &small = WhisperModelRegistry::models()[0];
    const auto &medium = WhisperModelRegistry::models()[1];
    EXPECT_EQ(manager.localPath(small), expectedDir + QStringLiteral("/ggml-small.bin"));
    EXPECT_EQ(manager.localPath(medium), expectedDir + QStringLiteral("/ggml-medium.bin"));

    // The embedded model counts as present without any file.
    EXPECT_TRUE(manager.isModelDownloaded(small));
    EXPECT_FALSE(manager.isModelDownloaded(medium));
    // Anything at the path counts: a truncated file, or a directory.
    touch(manager.localPath(medium), "trunc");
    EXPECT_TRUE(manager.isModelDownloaded(medium));
    QFile::remove(manager.localPath(medium));
    ASSERT_TRUE(QDir().mkpath(manager.localPath(medium)));
    EXPECT_TRUE(manager.isModelDownloaded(medium));
    clearDirectory(expectedDir);
}

TEST(EmbeddedModel, IsLookedUpBesideTheProgram)
{
    // Two places are tried in order: exeDir/../share/vesper/models, then exeDir/../models, each
    // cleaned into a plain path.
    const QString exeDir = QCoreApplication::applicationDirPath();
    const QStringList paths = embeddedModelSearchPaths(QStringLiteral("ggml-small.bin"));
    EXPECT_EQ(paths, (QStringList{
                         QDir::cleanPath(exeDir +
                                         QStringLiteral("/../share/vesper/models/ggml-small.bin")),
                         QDir::cleanPath(exeDir + QStringLiteral("/../models/ggml-small.bin")),
                     }));
    // Any name that is not a bare file name gives no paths: empty, dot entries, a name with a
    // separator, or an absolute path.
    for (const char *bad : {"", ".", "..", "../ggml-small.bin", "a/b.bin", "/etc/passwd"})
        EXPECT_TRUE(embeddedModelSearchPaths(QString::fromUtf8(bad)).isEmpty()) << bad;

    // The build tree's models folder is found when it holds the file.
    const QString name =
        QStringLiteral("test-embedded-%1.bin").arg(QCoreApplication::applicationPid());
    EXPECT_TRUE(findEmbeddedModel(name).isEmpty());
    const QString buildModels = QDir::cleanPath(exeDir + QStringLiteral("/../models"));
    // Records whether the folder existed, so that only a folder made here is removed; rmdir also
    // leaves it in place if it is not empty.
    const bool madeFolder = !QFileInfo::exists(buildModels);
    ASSERT_TRUE(QDir().mkpath(buildModels));
    touch(buildModels + QLatin1Char('/') + name);
    EXPECT_EQ(findEmbeddedModel(name), buildModels + QLatin1Char('/') + name);
    QFile::remove(buildModels + QLatin1Char('/') + name);
    if (madeFolder)
        QDir().rmdir(buildModels);
}

TEST(ModelChoice, EachFileIsReadByTheEngineItsEntryNames)
{
    // The engine follows the catalogue entry whose file name matches, whether given a full path or
    // a bare name. Names outside the catalogue and an empty path are read as Whisper.
    const std::pair<const char *, SpeechEngine> cases[] = {
        {"/m/ggml-small.bin", SpeechEngine::Whisper},
        {"/m/ggml-large-v3.bin", SpeechEngine::Whisper},
        {"/m/parakeet-tdt-0.6b-v3-f16.bin", SpeechEngine::Parakeet},
        {"parakeet-tdt-0.6b-v3-f16.bin", SpeechEngine::Parakeet},
        {"/m/own-model.bin", SpeechEngine::Whisper}, // not in the catalogue
        {"", SpeechEngine::Whisper},
    };
    for (const auto &[path, engine] : cases)
        EXPECT_EQ(ModelCatalogue::engineFor(QString::fromLatin1(path)), engine) << path;
}

// At start-up: the chosen model when its file is here, then the shipped one,
// then (for the default choice) the default model fetched into the folder.
TEST(ModelChoice, StartupOrder)
{
    // No disk access happens: whether a file exists is answered by the set given to the
    // catalogue's callback.
    const QString dir = QStringLiteral("/models");
    const ModelCandidate shipped{QStringLiteral("/app/share/vesper/models/ggml-small.bin"),
                                 QStringLiteral("Whisper: Chargement modèle ggml-small depuis "
                                                "share/vesper/models")};
    const auto in = [&](const char *name) {
        return ModelCandidate{dir + QLatin1Char('/') + QLatin1String(name), QString()};
    };
    struct Case {
        const char *chosen;
        bool hasShipped;
        std::set<QString> files; // in the models folder
        std::vector<ModelCandidate> expected;
    };
    // Traced: a chosen file that is present comes first and the shipped model second ("medium").
    // The embedded choice "small" needs no folder file when one is shipped. An empty choice is the
    // default, so the default file in the folder follows the shipped one. A non-default choice
    // whose file is missing never falls back to the folder's small file, which leaves only the
    // shipped model, or nothing at all.
    const Case cases[] = {
        {"small", true, {}, {shipped}},
        {"", true, {"ggml-small.bin"}, {shipped, in("ggml-small.bin")}},
        {"small", false, {"ggml-small.bin"}, {in("ggml-small.bin")}},
        {"small", false, {}, {}},
        {"medium", true, {"ggml-medium.bin"}, {in("ggml-medium.bin"), shipped}},
        {"medium", true, {"ggml-small.bin"}, {shipped}}, // chosen file missing
        {"medium", false, {"ggml-small.bin"}, {}},
        {"parakeet-v3",
         true,
         {"parakeet-tdt-0.6b-v3-f16.bin"},
         {in("parakeet-tdt-0.6b-v3-f16.bin"), shipped}},
        {"Medium", true, {"ggml-medium.bin"}, {shipped}}, // ids are exact
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.chosen) + (c.hasShipped ? " shipped" : " nothing shipped"));
        std::set<QString> paths;
        for (const QString &name : c.files)
            paths.insert(dir + QLatin1Char('/') + name);
        // The callback answers by full path, so only names placed under dir are seen as present.
        const ModelCatalogue catalogue(dir, c.hasShipped ? std::optional(shipped) : std::nullopt,
                                       [&](const QString &path) { return paths.count(path) > 0; });
        EXPECT_EQ(catalogue.startupCandidates(QString::fromLatin1(c.chosen)), c.expected);
    }
}

namespace {

/// A model host whose files load or not as the test says, answering at once.
class ScriptedHost : public SpeechModelHost
{
public:
    // No embedded path is ever reported, and done is called before switchModelInBackground
    // returns.
    std::optional<QString> embeddedModelPath(const QString &) const override { return {}; }
    void switchModelInBackground(const QString &path,
                                 std::function<void(bool loaded)> done) override
    {
        tried.push_back(path);
        const bool ok = loads.count(path) > 0;
        // Stays true once any load has succeeded or a model was already serving, which is what
        // isLoaded then reports.
        loaded = loaded || ok;
        done(ok);
    }
    bool isLoaded() const override { return loaded; }

    std::set<QString> loads;
    std::vector<QString> tried;
    bool loaded = false;
};

} // namespace

// A file that does not load gives way to the next; a model that already
// serves is kept.
TEST(ModelChoice, FallbackWhenAFileDoesNotLoad)
{
    // b has an empty log line, so trying it writes nothing the checks below could find.
    const std::vector<ModelCandidate> candidates{{QStringLiteral("a"), QStringLiteral("line a")},
                                                 {QStringLiteral("b"), QString()},
                                                 {QStringLiteral("c"), QStringLiteral("line c")}};
    struct Case {
        std::set<QString> loads;
        bool servingBefore;
        std::vector<QString> tried;
        bool loaded;
    };
    // Traced: with only b loadable, a fails and b succeeds, so two are tried and the result is
    // true. When nothing loads and nothing was serving, all three are tried and the result is
    // false. When a model was already serving, the chain stops after a's failure with true.
    const Case cases[] = {
        {{"a", "b"}, false, {"a"}, true},
        {{"b"}, false, {"a", "b"}, true},
        {{"c"}, false, {"a", "b", "c"}, true},
        {{}, false, {"a", "b", "c"}, false},
        {{}, true, {"a"}, true}, // the model in use keeps serving
    };
    for (const Case &c : cases) {
        test::RecordingLog log;
        ScriptedHost host;
        host.loads = c.loads;
        host.loaded = c.servingBefore;
        std::optional<bool> result;
        ModelCatalogue::loadFirstOf(host, candidates, [&](bool loaded) { result = loaded; });
        EXPECT_EQ(host.tried, c.tried);
        EXPECT_EQ(result, c.loaded);
        // a is always tried, so its line always appears; c's line appears only when the chain
        // reaches c.
        EXPECT_TRUE(log.contains(QStringLiteral("line a")));
        EXPECT_EQ(log.contains(QStringLiteral("line c")), c.tried.size() == 3);
    }
}
