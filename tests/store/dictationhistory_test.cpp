#include "store/dictationhistory.h"
#include "support/recordinglog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <sys/stat.h>

using namespace vesper;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray expectedFile()
{
    return readFile(QStringLiteral(VESPER_TEST_DATA_DIR "/history-expected.json"));
}

// The two entries written by hand in data/history-expected.json.
std::vector<DictationEntry> expectedEntries()
{
    return {
        DictationEntry(QUuid::fromString(QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301")),
                       752423456.789,
                       QStringLiteral("euh c'est \"génial\" / vraiment\nnouvelle ligne"),
                       QStringLiteral("C'est \"génial\" / vraiment.\r\n\tÀ bientôt \\o/ \x01 😀"),
                       QStringLiteral("fr-FR"), 2.5),
        DictationEntry(QUuid::fromString(QStringLiteral("A1B2C3D4-0000-4000-8000-00000000000F")),
                       0.0, QStringLiteral("https://exemple.fr/a/b"),
                       QStringLiteral("Ça marche à 100 % — oui"), QStringLiteral("en-US"), 0.1),
    };
}

QByteArray generatedFile(int count)
{
    std::vector<DictationEntry> entries;
    for (int i = 0; i < count; ++i) {
        entries.emplace_back(QUuid::createUuid(), 700000000.0 - i, QStringLiteral("brut %1").arg(i),
                             QStringLiteral("Texte %1.").arg(i), QStringLiteral("fr-FR"), 1.0 + i);
    }
    return historyfile::encode(entries);
}

class HistoryTest : public ::testing::Test
{
protected:
    QString path() const { return dir.path() + QStringLiteral("/Vesper/history.json"); }
    QStringList asideFiles() const
    {
        return QDir(dir.path() + QStringLiteral("/Vesper"))
            .entryList({QStringLiteral("history.json.unreadable-*")}, QDir::Files);
    }

    QTemporaryDir dir;
    test::RecordingLog log;
};

} // namespace

TEST(HistoryFormat, EncodesByteForByteAsTheHandWrittenFile)
{
    const QByteArray expected = expectedFile();
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(historyfile::encode(expectedEntries()), expected);

    QString error;
    const auto decoded = historyfile::decode(expected, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    EXPECT_EQ(*decoded, expectedEntries());
    EXPECT_EQ(historyfile::encode({}), QByteArray("[]"));
}

TEST(HistoryFormat, ReadsKeysInAnyOrderAndIgnoresExtraKeys)
{
    const QByteArray json = R"([{"duration":3,"language":"fr-FR","extra":{"a":[1,2]},)"
                            R"("processedText":"B","originalText":"a","date":-1.5,)"
                            R"("id":"a1b2c3d4-0000-4000-8000-00000000000f"}])";
    QString error;
    const auto decoded = historyfile::decode(json, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    ASSERT_EQ(decoded->size(), 1u);
    const DictationEntry &e = decoded->front();
    EXPECT_EQ(e.id, QUuid::fromString(QStringLiteral("A1B2C3D4-0000-4000-8000-00000000000F")));
    EXPECT_EQ(e.date, -1.5);
    EXPECT_EQ(e.originalText, QStringLiteral("a"));
    EXPECT_EQ(e.processedText, QStringLiteral("B"));
    EXPECT_EQ(e.duration, 3.0);
    // Written back upper-case, in the fixed key order.
    EXPECT_EQ(historyfile::encode(*decoded),
              QByteArray(R"([{"id":"A1B2C3D4-0000-4000-8000-00000000000F","date":-1.5,)"
                         R"("originalText":"a","processedText":"B","language":"fr-FR",)"
                         R"("duration":3}])"));
}

TEST(HistoryFormat, DatesCountFromTheStartOf2001Utc)
{
    const DictationEntry zero(QUuid::createUuid(), 0.0, {}, {}, {}, 0.0);
    EXPECT_EQ(zero.dateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
    const DictationEntry later(QUuid::createUuid(), 86400.25, {}, {}, {}, 0.0);
    EXPECT_EQ(later.dateTime(),
              QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 250), QTimeZone::utc()));

    const auto before = QDateTime::currentDateTimeUtc();
    const DictationEntry fresh(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("fr-FR"),
                               1.0);
    EXPECT_GE(fresh.dateTime(), before.addMSecs(-1));
    EXPECT_LE(fresh.dateTime(), QDateTime::currentDateTimeUtc().addMSecs(1));
    EXPECT_FALSE(fresh.id.isNull());
    // Far from 1970-based seconds: the reference date is 2001.
    EXPECT_NEAR(fresh.date, before.toSecsSinceEpoch() - 978307200.0, 5.0);
}

TEST(HistoryFormat, RejectsTheWholeFileOnAnyBadEntry)
{
    const QByteArray good =
        R"({"id":"A1B2C3D4-0000-4000-8000-00000000000F","date":1,"originalText":"a",)"
        R"("processedText":"b","language":"fr-FR","duration":1})";
    const struct {
        const char *name;
        QByteArray json;
    } cases[] = {
        {"missing duration", "[" + good +
                                 R"(,{"id":"A1B2C3D4-0000-4000-8000-00000000000E",)"
                                 R"("date":1,"originalText":"a","processedText":"b",)"
                                 R"("language":"fr-FR"}])"},
        {"ISO date",
         R"([{"id":"A1B2C3D4-0000-4000-8000-00000000000F","date":"2024-01-01T00:00:00Z",)"
         R"("originalText":"a","processedText":"b","language":"fr-FR","duration":1}])"},
        {"number as text",
         R"([{"id":"A1B2C3D4-0000-4000-8000-00000000000F","date":1,)"
         R"("originalText":5,"processedText":"b","language":"fr-FR","duration":1}])"},
        {"null value", R"([{"id":"A1B2C3D4-0000-4000-8000-00000000000F","date":1,)"
                       R"("originalText":"a","processedText":"b","language":null,"duration":1}])"},
        {"bad id", R"([{"id":"{A1B2C3D4-0000-4000-8000-00000000000F}","date":1,)"
                   R"("originalText":"a","processedText":"b","language":"fr-FR","duration":1}])"},
        {"not an array", good},
        {"element not an object", "[" + good + ",3]"},
        {"truncated", "[" + good.left(40)},
        {"empty file", ""},
    };
    for (const auto &c : cases) {
        QString error;
        EXPECT_FALSE(historyfile::decode(c.json, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

TEST_F(HistoryTest, FreshAccountStartsEmptyAndFirstAddWritesOneOwnerOnlyEntry)
{
    DictationHistory history(path());
    EXPECT_TRUE(QFileInfo(path()).absoluteDir().exists()); // folder made at construction
    EXPECT_TRUE(history.entries().empty());
    EXPECT_FALSE(QFileInfo::exists(path()));
    EXPECT_TRUE(log.lines().isEmpty());

    history.add(QStringLiteral("bonjour"), QStringLiteral("Bonjour."), QStringLiteral("fr-FR"),
                1.5);
    const QByteArray bytes = readFile(path());
    QString error;
    const auto onDisk = historyfile::decode(bytes, &error);
    ASSERT_TRUE(onDisk) << error.toStdString();
    ASSERT_EQ(onDisk->size(), 1u);
    EXPECT_EQ(*onDisk, history.entries());
    EXPECT_EQ(onDisk->front().processedText, QStringLiteral("Bonjour."));

    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(HistoryTest, SavesInTheExactFormatNewestFirst)
{
    writeFile(path(), expectedFile());
    DictationHistory history(path());
    ASSERT_EQ(history.entries(), expectedEntries());

    history.add(QStringLiteral("x/y"), QStringLiteral("X/y."), QStringLiteral("fr-FR"), 4.0);
    const QByteArray bytes = readFile(path());
    const DictationEntry added = history.entries().front();
    const QByteArray head = "[{\"id\":\"" +
                            added.id.toString(QUuid::WithoutBraces).toUpper().toLatin1() +
                            "\",\"date\":";
    ASSERT_TRUE(bytes.startsWith(head)) << bytes.constData();
    EXPECT_TRUE(bytes.endsWith(
        R"(,"originalText":"x\/y","processedText":"X\/y.","language":"fr-FR","duration":4},)" +
        expectedFile().mid(1)))
        << bytes.constData();

    // Survives a reload unchanged (text with quotes, breaks, slashes, accents).
    DictationHistory reloaded(path());
    EXPECT_EQ(reloaded.entries(), history.entries());
}

TEST_F(HistoryTest, KeepsAtMostOneHundredAfterAnAddition)
{
    DictationHistory history(path());
    for (int i = 0; i < DictationHistory::kMaxEntries; ++i)
        history.add(QStringLiteral("t%1").arg(i), QStringLiteral("T%1").arg(i), {}, 0.0);
    ASSERT_EQ(history.entries().size(), 100u);
    EXPECT_EQ(history.entries().back().originalText, QStringLiteral("t0"));

    history.add(QStringLiteral("new"), QStringLiteral("New"), {}, 0.0);
    const auto entries = history.entries();
    ASSERT_EQ(entries.size(), 100u);
    EXPECT_EQ(entries.front().originalText, QStringLiteral("new"));
    EXPECT_EQ(entries.back().originalText, QStringLiteral("t1")); // the oldest, t0, is gone
    EXPECT_EQ(historyfile::decode(readFile(path()), nullptr)->size(), 100u);
}

TEST_F(HistoryTest, LoadsALongerFileWholeAndTrimsAtTheNextAdd)
{
    writeFile(path(), generatedFile(150));
    DictationHistory history(path());
    const auto loaded = history.entries();
    ASSERT_EQ(loaded.size(), 150u);

    history.add(QStringLiteral("n"), QStringLiteral("N"), {}, 0.0);
    const auto after = history.entries();
    ASSERT_EQ(after.size(), 100u);
    EXPECT_TRUE(std::equal(after.begin() + 1, after.end(), loaded.begin()));
}

TEST_F(HistoryTest, UnreadableFileLoadsNothingAndIsSetAsideIntact)
{
    const QByteArray broken =
        R"([{"id":"A1B2C3D4-0000-4000-8000-00000000000F","date":1,"originalText":"a",)"
        R"("processedText":"b","language":"fr-FR","duration":1},)"
        R"({"id":"A1B2C3D4-0000-4000-8000-00000000000E","date":1,"originalText":"a",)"
        R"("processedText":"b","language":"fr-FR"}])";
    writeFile(path(), broken);

    DictationHistory history(path());
    EXPECT_TRUE(history.entries().empty());
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Historique: erreur chargement — ")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("duration")));
    EXPECT_EQ(lines[1], QStringLiteral("Historique: fichier illisible mis de côté — ") +
                            history.setAsidePath());

    ASSERT_EQ(asideFiles().size(), 1);
    EXPECT_EQ(readFile(history.setAsidePath()), broken);

    history.add(QStringLiteral("a"), QStringLiteral("A"), {}, 0.0);
    EXPECT_EQ(historyfile::decode(readFile(path()), nullptr)->size(), 1u);
    EXPECT_EQ(readFile(history.setAsidePath()), broken);
}

TEST_F(HistoryTest, ClearWritesAnEmptyArrayAndObserversSeeEveryChange)
{
    DictationHistory history(path());
    std::vector<size_t> seen;
    auto subscription = history.entriesPublisher().subscribe(
        [&](const auto &list) { seen.push_back(list.size()); });
    int signals = 0;
    QObject::connect(&history, &DictationHistory::entriesChanged, [&] { ++signals; });

    history.clear();
    EXPECT_EQ(readFile(path()), QByteArray("[]"));
    history.add(QStringLiteral("a"), QStringLiteral("A"), {},
                std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(history.entries().front().duration, 0.0);
    history.clear();
    EXPECT_EQ(readFile(path()), QByteArray("[]"));
    EXPECT_EQ(seen, (std::vector<size_t>{0, 0, 1, 0}));
    EXPECT_EQ(signals, 3);
}

TEST(HistoryShared, LivesInTheXdgDataFolder)
{
    const QString expected =
        QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Vesper/history.json");
    EXPECT_EQ(DictationHistory::defaultStoragePath(), expected);
    EXPECT_EQ(DictationHistory::shared().storagePath(), expected);
    EXPECT_EQ(&DictationHistory::shared(), &DictationHistory::shared());
}
