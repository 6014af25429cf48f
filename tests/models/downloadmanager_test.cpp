#include "models/modeldownloadmanager.h"
#include "models/whispermodelregistry.h"

#include "localhttpserver.h"
#include "support/recordinglog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

using namespace vesper;
using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 10000;

const WhisperModelInfo &small()
{
    return WhisperModelRegistry::models()[0];
}
const WhisperModelInfo &medium()
{
    return WhisperModelRegistry::models()[1];
}
const WhisperModelInfo &large()
{
    return WhisperModelRegistry::models()[2];
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

/// Every call a completion received.
struct CompletionLog {
    std::vector<std::optional<QString>> calls;
    ModelDownloadManager::Completion callback()
    {
        return [this](const std::optional<QString> &path) { calls.push_back(path); };
    }
};

class ModelDownload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        dir = ModelDownloadManager::modelsDirectory();
        clearModels();
        manager = std::make_unique<ModelDownloadManager>();
        QObject::connect(manager.get(), &ModelDownloadManager::downloadProgressChanged,
                         [this](double p) { progress.push_back(p); });
    }
    void TearDown() override
    {
        manager.reset();
        clearModels();
    }

    void clearModels()
    {
        QDir d(dir);
        for (const QFileInfo &e : d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                  QDir::NoDotAndDotDot)) {
            if (e.isDir() && !e.isSymLink())
                QDir(e.filePath()).removeRecursively();
            else
                QFile::remove(e.filePath());
        }
    }
    /// What the models directory holds, hidden files included.
    QStringList entries() const
    {
        return QDir(dir).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    bool waitUntil(const std::function<bool()> &condition)
    {
        return QTest::qWaitFor(condition, kWaitMs);
    }
    void startFrom(const QString &mode, const WhisperModelInfo &model, CompletionLog &log)
    {
        manager->setBaseUrl(server.baseUrl(mode));
        manager->download(model, log.callback());
    }

    test::LocalHttpServer server;
    test::RecordingLog log;
    QString dir;
    std::unique_ptr<ModelDownloadManager> manager;
    std::vector<double> progress;
};

TEST_F(ModelDownload, StoresTheFileWithProgressOnEveryReport)
{
    CompletionLog done;
    startFrom(QStringLiteral("ok"), medium(), done);
    EXPECT_TRUE(manager->isDownloading());
    EXPECT_EQ(manager->currentModelFilename(), QStringLiteral("ggml-medium.bin"));
    ASSERT_TRUE(waitUntil([&] { return !done.calls.empty(); }));

    const QString path = dir + QStringLiteral("/ggml-medium.bin");
    ASSERT_EQ(done.calls.size(), 1u);
    EXPECT_EQ(done.calls[0], path);
    EXPECT_EQ(readFile(path), server.body(QStringLiteral("ggml-medium.bin")));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("ggml-medium.bin")}); // no temporary left
    EXPECT_FALSE(manager->isDownloading());
    EXPECT_EQ(manager->downloadProgress(), 1.0);
    EXPECT_FALSE(manager->error().has_value());
    EXPECT_FALSE(manager->currentModelFilename().has_value());
    EXPECT_TRUE(manager->isModelDownloaded(medium()));

    // 0 at the start, several fractions on the way, rising, 1 at the end.
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    int between = 0;
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i], progress[i - 1]);
        between += progress[i] > 0.0 && progress[i] < 1.0;
    }
    EXPECT_GE(between, 2);

    EXPECT_TRUE(
        log.contains(QStringLiteral("Download: Début Medium (%1)").arg(medium().sizeFormatted())));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Download: Terminé ✓ (%1)").arg(formatByteCount(server.bodySize()))));
    // Asked for the raw bytes, from the start.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].path, QStringLiteral("/ok/ggml-medium.bin"));
    EXPECT_FALSE(server.requests()[0].headers.toLower().contains("range:"));
}

TEST_F(ModelDownload, WithoutALengthProgressGoesFromZeroToOne)
{
    CompletionLog done;
    startFrom(QStringLiteral("nolength"), large(), done);
    ASSERT_TRUE(waitUntil([&] { return !done.calls.empty(); }));
    ASSERT_EQ(done.calls.size(), 1u);
    EXPECT_EQ(done.calls[0], dir + QStringLiteral("/ggml-large-v3.bin"));
    EXPECT_EQ(readFile(*done.calls[0]), server.body(QStringLiteral("ggml-large-v3.bin")));
    EXPECT_EQ(progress, (std::vector<double>{0.0, 1.0}));
}

TEST_F(ModelDownload, FailuresLeaveNoFileAndCompleteWithNone)
{
    const struct {
        const char *mode;
        const char *error; // expected error text, or nullptr to accept any
    } cases[] = {
        {"404", "Le serveur a répondu 404 Not Found"},
        {"500", "Le serveur a répondu 500 Internal Server Error"},
        {"drop", nullptr},
        {"stall", "Délai dépassé : aucune donnée reçue pendant 0.3 s"},
    };
    manager->setStallTimeout(300ms);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        log.clear();
        progress.clear();
        CompletionLog done;
        startFrom(QString::fromUtf8(c.mode), medium(), done);
        ASSERT_TRUE(waitUntil([&] { return !manager->isDownloading(); }));
        ASSERT_EQ(done.calls.size(), 1u);
        EXPECT_EQ(done.calls[0], std::nullopt);
        ASSERT_TRUE(manager->error().has_value());
        if (c.error) {
            EXPECT_EQ(*manager->error(), QString::fromUtf8(c.error));
        }
        EXPECT_FALSE(manager->error()->isEmpty());
        EXPECT_FALSE(manager->currentModelFilename().has_value());
        EXPECT_TRUE(entries().isEmpty()) << entries().join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(manager->isModelDownloaded(medium()));
        const QStringList lines = log.lines();
        ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Download: ERREUR: ")));
        EXPECT_TRUE(lines[1].contains(*manager->error()));
        // The error page never reaches the progress; a cut-off transfer keeps its fraction.
        if (QByteArray(c.mode) == "drop" || QByteArray(c.mode) == "stall")
            EXPECT_GT(manager->downloadProgress(), 0.0);
        else
            EXPECT_EQ(manager->downloadProgress(), 0.0);
    }
    QLocale::setDefault(QLocale::system());

    // The next download starts from zero and clears the error.
    CompletionLog done;
    startFrom(QStringLiteral("ok"), medium(), done);
    EXPECT_FALSE(manager->error().has_value());
    EXPECT_EQ(manager->downloadProgress(), 0.0);
    ASSERT_TRUE(waitUntil([&] { return !done.calls.empty(); }));
    EXPECT_EQ(done.calls[0], dir + QStringLiteral("/ggml-medium.bin"));
}

TEST_F(ModelDownload, CancelCallsNothingAndTheNextDownloadStartsAfresh)
{
    CompletionLog cancelled;
    startFrom(QStringLiteral("stall"), medium(), cancelled);
    ASSERT_TRUE(waitUntil([&] { return manager->downloadProgress() > 0.0; }));
    manager->cancelDownload();
    EXPECT_FALSE(manager->isDownloading());
    EXPECT_EQ(manager->downloadProgress(), 0.0);
    EXPECT_FALSE(manager->currentModelFilename().has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("Download: Annulé")));
    // The server sees the connection go; the cancellation reports nothing.
    ASSERT_TRUE(waitUntil([&] { return server.closedConnections() >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(cancelled.calls.empty());
    EXPECT_FALSE(manager->error().has_value());
    EXPECT_TRUE(entries().isEmpty()) << entries().join(QLatin1Char(' ')).toStdString();

    progress.clear();
    CompletionLog done;
    startFrom(QStringLiteral("ok"), medium(), done);
    ASSERT_TRUE(waitUntil([&] { return !done.calls.empty(); }));
    EXPECT_EQ(done.calls[0], dir + QStringLiteral("/ggml-medium.bin"));
    EXPECT_EQ(readFile(*done.calls[0]), server.body(QStringLiteral("ggml-medium.bin")));
    EXPECT_EQ(progress.front(), 0.0);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_FALSE(server.requests()[1].headers.toLower().contains("range:"));
    EXPECT_TRUE(cancelled.calls.empty());

    // Cancelling with nothing running still resets and logs.
    log.clear();
    manager->cancelDownload();
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Download: Annulé")});
    EXPECT_EQ(manager->downloadProgress(), 0.0);
}

TEST_F(ModelDownload, ASecondDownloadIsRefusedWhileOneRuns)
{
    CompletionLog first, second;
    startFrom(QStringLiteral("ok"), medium(), first);
    manager->download(large(), second.callback());
    EXPECT_TRUE(log.contains(QStringLiteral("Download: Déjà en cours")));
    EXPECT_EQ(manager->currentModelFilename(), QStringLiteral("ggml-medium.bin"));
    ASSERT_TRUE(waitUntil([&] { return !first.calls.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(first.calls.size(), 1u);
    EXPECT_TRUE(second.calls.empty());
    EXPECT_EQ(entries(), QStringList{QStringLiteral("ggml-medium.bin")});
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ModelDownload, APresentFileCompletesAtOnceAndAFinishedDownloadReplacesAnyFile)
{
    const QString path = dir + QStringLiteral("/ggml-medium.bin");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    CompletionLog present;
    startFrom(QStringLiteral("ok"), medium(), present);
    EXPECT_EQ(present.calls, (std::vector<std::optional<QString>>{path}));
    EXPECT_TRUE(log.contains(QStringLiteral("Download: Modèle déjà présent")));
    EXPECT_FALSE(manager->isDownloading());
    EXPECT_TRUE(server.requests().isEmpty());

    // A file that appears while the download runs is replaced at the end.
    QFile::remove(path);
    CompletionLog done;
    startFrom(QStringLiteral("ok"), medium(), done);
    ASSERT_TRUE(waitUntil([&] { return manager->downloadProgress() > 0.0; }));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("intruder");
    }
    ASSERT_TRUE(waitUntil([&] { return !done.calls.empty(); }));
    EXPECT_EQ(done.calls[0], path);
    EXPECT_EQ(readFile(path), server.body(QStringLiteral("ggml-medium.bin")));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("ggml-medium.bin")});
}

TEST_F(ModelDownload, DeleteRemovesDownloadedFilesButNeverTheEmbeddedModel)
{
    // Even a file at the embedded model's name in the models folder stays.
    const QString smallPath = manager->localPath(small());
    {
        QFile f(smallPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("embedded");
    }
    manager->deleteModel(small());
    EXPECT_TRUE(QFileInfo::exists(smallPath));
    EXPECT_TRUE(log.lines().isEmpty());

    const QString mediumPath = manager->localPath(medium());
    {
        QFile f(mediumPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("model");
    }
    manager->deleteModel(medium());
    EXPECT_FALSE(QFileInfo::exists(mediumPath));
    // A model never downloaded: the line is written all the same.
    manager->deleteModel(large());
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("Download: Modèle medium supprimé"),
                                        QStringLiteral("Download: Modèle large-v3 supprimé")}));
    EXPECT_FALSE(manager->isDownloading());
    EXPECT_FALSE(manager->error().has_value());
}

} // namespace
