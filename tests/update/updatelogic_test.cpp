// The updater's pure logic: version order, manifest decoding, archive member
// checks and the unpacking of an archive into a staging folder.
#include "archivebuilder.h"
#include "support/testenv.h"
#include "update/archivestager.h"
#include "update/updatestate.h"
#include "update/versioncompare.h"
#include "update/versionmanifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vesper;
using namespace vesper::test;

namespace {

TEST(CompareVersions, Table)
{
    struct Case {
        const char *a;
        const char *b;
        int expected;
    };
    const Case cases[] = {
        {"1.10", "1.9", 1},       {"1.0", "1.0.0", 0},     {"2.0", "10.0", -1},
        {"1.2.0-beta", "1.2", 0}, {"beta.1", "0.5", 1},    {"", "0", 0},
        {"0.1", "0.0", 1},        {"1..2", "1.2", 0},      {"+1.-2", "1.0", -1},
        {"0.1.0", "0.1.0", 0},    {"1.2.3", "1.2.10", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.expected)
            << c.a << " vs " << c.b;
        EXPECT_EQ(compareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), -c.expected)
            << c.b << " vs " << c.a;
    }
}

const char kEntry[] = R"({"version":"1.2.0","build":12,"date":"2026-01-01","minOS":"Debian 12",
  "dmgURL":"https://example.org/v.tar.gz","dmgSizeBytes":123456789012,"sha256":"ab",
  "releaseNotes":"notes")";

QByteArray manifestWith(const QByteArray &entryTail)
{
    return R"({"latest":"1.2.0","versions":[)" + QByteArray(kEntry) + entryTail + "]}";
}

TEST(VersionManifest, DecodesEveryFieldAndIgnoresUnknownKeys)
{
    QString error;
    const auto m = VersionManifest::decode(manifestWith(R"(,"extra":[1,2]})"), &error);
    ASSERT_TRUE(m) << qPrintable(error);
    EXPECT_EQ(m->latest, QStringLiteral("1.2.0"));
    ASSERT_EQ(m->versions.size(), 1);
    const AppVersionInfo &v = m->versions[0];
    EXPECT_EQ(v.build, 12);
    EXPECT_EQ(v.dmgSizeBytes, 123456789012LL);
    EXPECT_EQ(v.sha256, QStringLiteral("ab"));
    EXPECT_TRUE(v.signature.isEmpty());
    // Encoding gives the same manifest back.
    EXPECT_EQ(VersionManifest::decode(m->encode())->versions, m->versions);
}

TEST(VersionManifest, RejectsMissingKeysAndWrongTypes)
{
    const QList<QByteArray> bad{
        R"({"versions":[]})",
        R"({"latest":1,"versions":[]})",
        R"({"latest":"1","versions":{}})",
        R"({"latest":"1","versions":[3]})",
        R"([])",
        R"(not json)",
        R"({"latest":"1","versions":[{"version":"1"}]})",
        // build is an integer, dmgSizeBytes too; signature, when given, a string
        QByteArray(R"({"latest":"1","versions":[)") +
            QByteArray(kEntry).replace("\"build\":12", "\"build\":\"12\"") + "}]}",
        QByteArray(R"({"latest":"1","versions":[)") +
            QByteArray(kEntry).replace("\"build\":12", "\"build\":1.5") + "}]}",
        QByteArray(R"({"latest":"1","versions":[)") +
            QByteArray(kEntry).replace("\"dmgSizeBytes\":123456789012", "\"dmgSizeBytes\":null") +
            "}]}",
        manifestWith(R"(,"signature":5})"),
    };
    for (const QByteArray &json : bad) {
        QString error;
        EXPECT_FALSE(VersionManifest::decode(json, &error)) << json.constData();
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_TRUE(VersionManifest::decode(manifestWith(R"(,"signature":"c2ln"})")));
}

TEST(UpdateState, ComparesKindAndValues)
{
    EXPECT_EQ(UpdateState::updateAvailable("1", "n", 3), UpdateState::updateAvailable("1", "n", 3));
    EXPECT_NE(UpdateState::updateAvailable("1", "n", 3), UpdateState::updateAvailable("1", "n", 4));
    EXPECT_NE(UpdateState::downloading(0.5), UpdateState::downloading(0.6));
    EXPECT_NE(UpdateState::error("a"), UpdateState::error("b"));
    EXPECT_NE(UpdateState::idle(), UpdateState::upToDate());
    EXPECT_EQ(UpdateState::idle(), UpdateState());
}

TEST(ArchiveMembers, PathsAndLinkTargets)
{
    for (const char *ok : {"bin/vesper", "./bin/vesper", "share/vesper/models/", "a..b", "..a"})
        EXPECT_TRUE(isSafeMemberPath(QString::fromLatin1(ok))) << ok;
    for (const char *bad : {"", "/etc/passwd", "../x", "bin/../../x", "a/..", "./.."})
        EXPECT_FALSE(isSafeMemberPath(QString::fromLatin1(bad))) << bad;

    struct Link {
        const char *member;
        const char *target;
        bool safe;
    };
    const Link links[] = {
        {"bin/vesper-link", "vesper", true},
        {"share/a/b", "../../bin/vesper", true},
        {"share/a/b", "../../../etc", false},
        {"top", "..", false},
        {"bin/x", "/usr/bin/env", false},
        {"bin/x", "./../bin/./y", true},
        {"bin/x", "", false},
    };
    for (const Link &l : links)
        EXPECT_EQ(isSafeLinkTarget(QString::fromLatin1(l.member), QString::fromLatin1(l.target)),
                  l.safe)
            << l.member << " -> " << l.target;
}

class Staging : public ::testing::Test
{
protected:
    QString archive() const { return dir.path() + QStringLiteral("/a.tar.gz"); }
    QString staging() const { return dir.path() + QStringLiteral("/stage/inner"); }
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(staging())); }

    QTemporaryDir dir{testHome() + QStringLiteral("/stage-XXXXXX")};
};

TEST_F(Staging, UnpacksFilesFoldersLinksAndModes)
{
    QList<ArchiveMember> members = minimalRelease("marker");
    members.append({QStringLiteral("bin/alias"),
                    {},
                    0777,
                    ArchiveMember::Type::Symlink,
                    QStringLiteral("vesper")});
    members.append({QStringLiteral("share/vesper/copy"),
                    {},
                    0644,
                    ArchiveMember::Type::Hardlink,
                    QStringLiteral("./share/vesper/marker")});
    ASSERT_TRUE(writeTarGz(archive(), members));
    const auto error = stageArchive(archive(), staging());
    ASSERT_FALSE(error) << qPrintable(*error);
    EXPECT_TRUE(QFileInfo(staging() + QStringLiteral("/bin/vesper")).isExecutable());
    EXPECT_EQ(QFileInfo(staging() + QStringLiteral("/bin/alias")).symLinkTarget(),
              QFileInfo(staging() + QStringLiteral("/bin/vesper")).canonicalFilePath());
    QFile copy(staging() + QStringLiteral("/share/vesper/copy"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "marker");
}

TEST_F(Staging, RefusedArchivesWriteNothing)
{
    struct Case {
        const char *name;
        ArchiveMember bad;
    };
    const Case cases[] = {
        {"dot-dot", {QStringLiteral("bin/../../escaped"), "x"}},
        {"absolute", {dir.path() + QStringLiteral("/escaped"), "x"}},
        {"link outside",
         {QStringLiteral("share/escaped"),
          {},
          0777,
          ArchiveMember::Type::Symlink,
          QStringLiteral("../../..")}},
        {"absolute link",
         {QStringLiteral("share/escaped"), {}, 0777, ArchiveMember::Type::Symlink, dir.path()}},
        {"hard link outside",
         {QStringLiteral("share/escaped"),
          {},
          0644,
          ArchiveMember::Type::Hardlink,
          QStringLiteral("../a.tar.gz")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The bad member comes last: the files before it are not written either.
        ASSERT_TRUE(writeTarGz(archive(), minimalRelease("m") + QList<ArchiveMember>{c.bad}));
        EXPECT_TRUE(stageArchive(archive(), staging()).has_value());
        EXPECT_TRUE(QDir(staging()).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/stage/escaped")));
        EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/escaped")));
    }
}

TEST_F(Staging, NotAnArchive)
{
    QFile f(archive());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not gzip");
    f.close();
    EXPECT_TRUE(stageArchive(archive(), staging()).has_value());
}

} // namespace
