// `make install` into a temporary prefix: the binary, the menu entry (valid
// for desktop-file-validate) and the icon land where the desktop looks, and
// the installed binary runs.
#include "desktop/applicationidentity.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vesper::test;

namespace {

TEST(Install, TreeMenuEntryAndIcon)
{
    QTemporaryDir root(testHome() + QStringLiteral("/install-XXXXXX"));
    ASSERT_TRUE(root.isValid());
    const QString prefix = root.path() + QStringLiteral("/my prefix");

    // What `make install PREFIX=...` runs once the build is done.
    QProcess install;
    install.start(QStringLiteral("cmake"),
                  {QStringLiteral("--install"), QStringLiteral(VESPER_BINARY_DIR),
                   QStringLiteral("--prefix"), prefix});
    ASSERT_TRUE(install.waitForFinished(300000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().constData();

    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/bin/vesper")).isExecutable());
    const QString entry = prefix + QStringLiteral("/share/applications/app.vesper.Vesper.desktop");
    ASSERT_TRUE(QFileInfo::exists(entry));
    // The desktop portal knows Vesper by the name of this file.
    EXPECT_EQ(QFileInfo(entry).completeBaseName(), vesper::kApplicationId);
    EXPECT_TRUE(QFileInfo::exists(prefix +
                                  QStringLiteral("/share/icons/hicolor/scalable/apps/vesper.svg")));
    // The help the permissions card opens.
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/share/doc/vesper/README.md")).isFile());
    // The embedded model comes along exactly when the build has one.
    EXPECT_EQ(QFileInfo::exists(prefix + QStringLiteral("/share/vesper/models/ggml-small.bin")),
              QFileInfo::exists(QStringLiteral(VESPER_BINARY_DIR "/models/ggml-small.bin")));

    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    for (const char *line : {"Name=Vesper\n", "Exec=vesper\n", "Icon=vesper\n", "Terminal=false\n",
                             "Type=Application\n"})
        EXPECT_TRUE(text.contains(line)) << line;
    EXPECT_TRUE(text.contains("\nComment=Dictée vocale")) << text.constData();
    EXPECT_TRUE(text.contains("\nCategories=Utility;"));

    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    ASSERT_TRUE(validate.waitForFinished(10000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().constData();
    EXPECT_TRUE(validate.readAllStandardOutput().trimmed().isEmpty());

    QProcess version;
    version.start(prefix + QStringLiteral("/bin/vesper"), {QStringLiteral("--version")});
    ASSERT_TRUE(version.waitForFinished(10000));
    EXPECT_EQ(version.readAllStandardOutput(), QByteArray("vesper " VESPER_VERSION "\n"));
}

} // namespace
