/*
 * Checks the logger's file handling. A new logger truncates its file and writes one session
 * header, then each message becomes a timestamped line. A deleted file is recreated by the next
 * write, a missing folder loses lines without being created, and the default path falls back from
 * the Desktop folder to a state folder under the test home. The file must not be readable by group
 * or others.
 */
#include "core/vesperlogger.h"

#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace vesper;

namespace {

QStringList readLines(const QString &path)
{
    // An empty list on a failed open makes the size assertions fail instead of the test crashing.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    // Every line, the last included, ends with a newline; chopping it keeps split from adding an
    // empty final element.
    EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
    text.chop(1);
    return text.split(QLatin1Char('\n'));
}

// Timestamps are in UTC, written as year-month-day hour:minute:second with a fixed +0000 offset.
const QRegularExpression kDate(QStringLiteral(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \+0000)"));

} // namespace

TEST(Logger, StartsAfreshWithOneHeaderThenAppendsLines)
{
    const QString path = test::testHome() + QStringLiteral("/Desktop/fresh.log");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old line 1\nold line 2\n");
    }
    // The two old lines written above must be gone once the logger starts.
    VesperLogger logger(path);
    logger.log(QStringLiteral("A"));
    logger.log(QStringLiteral("B é ✓"));
    // A null QString still produces a line.
    logger.log(QString());

    const QStringList lines = readLines(path);
    // One header and three entries make 4; the old lines are discarded.
    ASSERT_EQ(lines.size(), 4);
    const QRegularExpression header(
        QStringLiteral("^--- Session Démarrée %1 ---$").arg(kDate.pattern()));
    EXPECT_TRUE(header.match(lines[0]).hasMatch()) << lines[0].toStdString();
    const QRegularExpression entry(QStringLiteral(R"(^\[%1\] (.*)$)").arg(kDate.pattern()));
    const QString expected[] = {QStringLiteral("A"), QStringLiteral("B é ✓"), QString()};
    for (int i = 0; i < 3; ++i) {
        const auto m = entry.match(lines[i + 1]);
        ASSERT_TRUE(m.hasMatch()) << lines[i + 1].toStdString();
        EXPECT_EQ(m.captured(1), expected[i]);
    }
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("] "))); // empty message keeps its space
    // The group and other read bits must both be clear.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

TEST(Logger, RecreatesADeletedFileFromTheNextLine)
{
    const QString path = test::testHome() + QStringLiteral("/Desktop/deleted.log");
    VesperLogger logger(path);
    // The constructor has already created the file with its header, so the removal succeeds; the
    // next line recreates the file with only that entry and no header.
    ASSERT_TRUE(QFile::remove(path));
    logger.log(QStringLiteral("C"));
    const QStringList lines = readLines(path);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] C")));
}

TEST(Logger, MissingFolderLosesLinesQuietly)
{
    VesperLogger logger(test::testHome() + QStringLiteral("/no/such/dir/x.log"));
    logger.log(QStringLiteral("lost"));
    // The logger does not create missing folders.
    EXPECT_FALSE(QFileInfo::exists(test::testHome() + QStringLiteral("/no/such/dir/x.log")));
}

TEST(Logger, DefaultLocationIsTheDesktopOrTheStateFolder)
{
    EXPECT_EQ(VesperLogger::defaultLogPath(),
              test::testHome() + QStringLiteral("/Desktop/vesper.log"));
    // Without the Desktop folder the default moves to .local/state; the folder is recreated
    // afterwards for the tests that write there.
    QDir(test::testHome() + QStringLiteral("/Desktop")).removeRecursively();
    EXPECT_EQ(VesperLogger::defaultLogPath(),
              test::testHome() + QStringLiteral("/.local/state/Vesper/vesper.log"));
    QDir().mkpath(test::testHome() + QStringLiteral("/Desktop"));
}
