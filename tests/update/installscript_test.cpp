// The install helper run by bash against folders whose paths hold a space, a
// quote and a dollar sign: it waits for the given process, swaps the files in,
// keeps the models, starts the new binary, cleans up; and puts everything
// back when a move fails.
#include "support/testenv.h"
#include "update/installscript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace vesper;
using namespace vesper::test;

namespace {

bool writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return false;
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser);
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

const QByteArray kNewBinary = "#!/bin/sh\nprintf '%s' \"$0\" > \"$VESPER_TEST_MARKER\"\n";

class InstallScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        base = root.path() + QStringLiteral("/it's a \"$HOME\" place");
        app = base + QStringLiteral("/pre fix");
        staged = base + QStringLiteral("/Vesper-staging");
        script = base + QStringLiteral("/vesper-update.sh");
        marker = base + QStringLiteral("/started");
        ASSERT_TRUE(writeFile(app + QStringLiteral("/bin/vesper"), "#!/bin/sh\nexit 0\n", true));
        ASSERT_TRUE(
            writeFile(app + QStringLiteral("/share/vesper/models/ggml-small.bin"), "model"));
        ASSERT_TRUE(writeFile(app + QStringLiteral("/share/other/keep"), "not ours"));
        ASSERT_TRUE(writeFile(staged + QStringLiteral("/bin/vesper"), kNewBinary, true));
        ASSERT_TRUE(writeFile(staged + QStringLiteral("/share/vesper/marker"), "new version"));
        ASSERT_TRUE(writeFile(script, installScriptText().toUtf8(), true));
    }

    /// Starts the helper as the updater does, waiting for `pid`.
    void startHelper(qint64 pid)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VESPER_TEST_MARKER"), marker);
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral("/bin/bash"), installScriptArguments(script, pid, app, staged));
        ASSERT_TRUE(helper.waitForStarted());
    }

    QTemporaryDir root{testHome() + QStringLiteral("/script-XXXXXX")};
    QString base, app, staged, script, marker;
    QProcess helper;
};

TEST_F(InstallScript, WaitsForTheProcessThenSwapsStartsAndCleansUp)
{
    QProcess running; // stands for the Vesper being replaced
    running.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(running.waitForStarted());
    startHelper(running.processId());

    // While that process lives, nothing moves.
    EXPECT_FALSE(helper.waitForFinished(300));
    EXPECT_EQ(readFile(app + QStringLiteral("/bin/vesper")), "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(QFileInfo::exists(staged));

    running.kill();
    running.waitForFinished();
    ASSERT_TRUE(helper.waitForFinished(30000));
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().constData();

    // The new binary was started from the installation (it writes its path).
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, 20000));
    EXPECT_EQ(readFile(marker), (app + QStringLiteral("/bin/vesper")).toUtf8());
    EXPECT_EQ(readFile(app + QStringLiteral("/bin/vesper")), kNewBinary);
    EXPECT_EQ(readFile(app + QStringLiteral("/share/vesper/marker")), "new version");
    // What the archive did not hold stays: models, other programs' files.
    EXPECT_EQ(readFile(app + QStringLiteral("/share/vesper/models/ggml-small.bin")), "model");
    EXPECT_EQ(readFile(app + QStringLiteral("/share/other/keep")), "not ours");
    // The old copy, the staged tree and the script are gone.
    EXPECT_FALSE(QFileInfo::exists(app + QLatin1Char('/') + QLatin1String(kOldFilesFolder)));
    EXPECT_FALSE(QFileInfo::exists(staged));
    EXPECT_FALSE(QFileInfo::exists(script));
}

TEST_F(InstallScript, AFailedMovePutsTheOldFilesBack)
{
    // The new version has a file under "share/other/keep/", but the
    // installation has a file by that name: the folder cannot be made.
    ASSERT_TRUE(writeFile(staged + QStringLiteral("/share/other/keep/inside"), "x"));
    QProcess gone;
    gone.start(QStringLiteral("true"));
    ASSERT_TRUE(gone.waitForFinished());
    startHelper(gone.processId());
    ASSERT_TRUE(helper.waitForFinished(30000));

    EXPECT_NE(helper.exitCode(), 0);
    EXPECT_EQ(readFile(app + QStringLiteral("/bin/vesper")), "#!/bin/sh\nexit 0\n");
    EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("/share/vesper/marker")));
    EXPECT_EQ(readFile(app + QStringLiteral("/share/vesper/models/ggml-small.bin")), "model");
    EXPECT_EQ(readFile(app + QStringLiteral("/share/other/keep")), "not ours");
    EXPECT_FALSE(QFileInfo::exists(app + QLatin1Char('/') + QLatin1String(kOldFilesFolder)));
    EXPECT_FALSE(QFileInfo::exists(marker)); // nothing was started
}

} // namespace
