// The history file survives the process being killed at any moment: 100 runs
// of a writer that adds entries, each killed with SIGKILL at a random moment
// (during start-up, the load, an add or a save), all on the same file. After
// each kill the file parses and holds every entry whose add() had returned,
// except at most the last one, newest first, after what the earlier runs left.
#include "store/dictationhistory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <random>

using namespace vesper;

namespace {

constexpr int kRuns = 100;
/// Far more than a run can add before it is killed.
constexpr int kEntriesPerRun = 100000;
/// Kills land anywhere from the writer's start to this long after it.
constexpr int kLongestLifeMs = 400;

} // namespace

TEST(HistoryCrash, EveryReturnedAddSurvivesAKillAtAnyMoment)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Vesper/history.json"));
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> lifeMs(0, kLongestLifeMs);

    int killedWhileAdding = 0;
    int entriesReturned = 0;
    std::vector<DictationEntry> previous; // the file after the previous run
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        QProcess writer;
        writer.setProcessChannelMode(QProcess::SeparateChannels);
        writer.start(QStringLiteral(VESPER_HISTORY_WRITER),
                     {path, QString::number(run), QString::number(kEntriesPerRun)});
        ASSERT_TRUE(writer.waitForStarted(10000));
        // Every other run waits for the first add to return, so that kills
        // also land among the adds and saves whatever the machine's speed.
        if (run % 2 == 1) {
            ASSERT_TRUE(writer.waitForReadyRead(10000));
        }
        QThread::msleep(static_cast<unsigned long>(lifeMs(random) / (run % 2 == 1 ? 8 : 1)));
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(10000));
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit) << "the writer ended by itself";

        // One line per returned add (each written whole: shorter than a pipe's atomic write).
        int acknowledged = 0;
        for (const QByteArray &line : writer.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                acknowledged = line.toInt() + 1;
        }
        killedWhileAdding += acknowledged > 0 ? 1 : 0;
        entriesReturned += acknowledged;

        std::vector<DictationEntry> entries;
        if (QFile::exists(path)) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            QString error;
            auto decoded = historyfile::decode(file.readAll(), &error);
            ASSERT_TRUE(decoded) << error.toStdString();
            entries = std::move(*decoded);
        } else {
            ASSERT_EQ(acknowledged, 0) << "adds returned but there is no file";
        }

        // This run's entries first, newest first: the last one added (reported
        // or not), down to the first; then the file as the previous run left it,
        // as far as the cap keeps it.
        const QString runPrefix = QStringLiteral("brut %1/").arg(run);
        int newest = -1;
        if (!entries.empty() && entries[0].originalText.startsWith(runPrefix))
            newest = entries[0].originalText.mid(runPrefix.size()).toInt();
        ASSERT_GE(newest, acknowledged - 2) << "an add that had returned is missing";
        ASSERT_LE(newest, acknowledged) << "more than one add that never returned";
        std::vector<QString> expected;
        for (int i = newest; i >= 0; --i)
            expected.push_back(QStringLiteral("brut %1/%2").arg(run).arg(i));
        for (const DictationEntry &e : previous)
            expected.push_back(e.originalText);
        if (expected.size() > std::size_t(DictationHistory::kMaxEntries))
            expected.resize(std::size_t(DictationHistory::kMaxEntries));
        ASSERT_EQ(entries.size(), expected.size());
        for (std::size_t k = 0; k < entries.size(); ++k)
            ASSERT_EQ(entries[k].originalText, expected[k]) << "entry " << k;
        previous = std::move(entries);
    }
    EXPECT_GE(killedWhileAdding, kRuns / 2);
    std::printf("%d runs, %d killed after an add had returned, %d adds returned\n", kRuns,
                killedWhileAdding, entriesReturned);
    // Nothing else in the folder but the history and the temporary files of
    // saves cut short (they never replace it).
    for (const QString &name : QDir(dir.filePath(QStringLiteral("Vesper"))).entryList(QDir::Files))
        EXPECT_TRUE(name.startsWith(QStringLiteral("history.json"))) << name.toStdString();
}
