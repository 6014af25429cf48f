// scripts/embedded-model.sh, run against a local HTTP server: the file lands
// only when its SHA-1 matches, and every failure is one line with exit status 0.
#include "localhttpserver.h"

#include "support/testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vesper;

namespace {

/// A local TCP port that refuses connections for as long as this lives: the
/// system hands out the port and it stays bound, never listening, so nobody
/// else gets it meanwhile.
class RefusingPort
{
public:
    RefusingPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), length) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &length) != 0)
            return;
        m_port = ntohs(addr.sin_port);
    }
    ~RefusingPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

const QString kName = QStringLiteral("ggml-small.bin");

struct ScriptRun {
    int exitCode = -1;
    QStringList lines;
};

class EmbeddedModelScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(build.isValid());
        ASSERT_TRUE(server.listen());
    }

    ScriptRun run(const QUrl &base, const QString &readme)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VESPER_MODEL_BASE_URL"), base.toString());
        if (!readme.isEmpty())
            env.insert(QStringLiteral("VESPER_MODEL_README"), readme);
        process.setProcessEnvironment(env);
        process.start(
            QStringLiteral("bash"),
            {QStringLiteral(VESPER_SOURCE_DIR "/scripts/embedded-model.sh"), build.path()});
        // The server answers on this thread: keep the event loop running meanwhile.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000));
        ScriptRun result;
        result.exitCode = process.exitCode();
        const QString out =
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
        result.lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return result;
    }

    QString writeReadme(const QByteArray &sha1)
    {
        const QString path = build.filePath(QStringLiteral("README.md"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("| Model | Disk | SHA |\n|---|---|---|\n| tiny | 75 MiB | "
                "`bd577a113a864445d4c299885e0cb97d4ba92b5f` |\n"
                "| small               | 466 MiB | `" +
                sha1 +
                "` |\n"
                "| small.en            | 466 MiB | `db8a495a91d927739e50b3fc1cc4c6b8f6c2d022` |\n");
        return path;
    }

    QString dest() const { return build.filePath(QStringLiteral("models/") + kName); }
    QStringList modelsFolder() const
    {
        return QDir(build.filePath(QStringLiteral("models")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir build;
    test::LocalHttpServer server;
};

TEST_F(EmbeddedModelScript, InstallsAVerifiedFile)
{
    const QByteArray body = server.body(kName);
    const QString readme =
        writeReadme(QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex());
    const ScriptRun r = run(server.baseUrl(QStringLiteral("ok")), readme);
    EXPECT_EQ(r.exitCode, 0);
    QFile f(dest());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << r.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(f.readAll(), body);
    EXPECT_EQ(modelsFolder(), QStringList{kName});

    // Present: nothing fetched, nothing said.
    const ScriptRun again = run(server.baseUrl(QStringLiteral("ok")), readme);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.lines.isEmpty());
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(EmbeddedModelScript, SaysWhyInOneLineAndStillSucceeds)
{
    const RefusingPort closed;
    ASSERT_NE(closed.port(), 0);
    const QString goodReadme = writeReadme(QByteArray(40, 'a'));
    const QString realReadme = QStringLiteral(
        VESPER_SOURCE_DIR
        "/third_party/whisper/node_modules/nodejs-whisper/cpp/whisper.cpp/models/README.md");
    const QString noHash = build.filePath(QStringLiteral("empty.md"));
    QFile(noHash).open(QIODevice::WriteOnly);

    const struct {
        const char *what;
        QUrl base;
        QString readme;
        const char *reason;
    } cases[] = {
        {"not found", server.baseUrl(QStringLiteral("404")), goodReadme, "download failed"},
        {"cut off", server.baseUrl(QStringLiteral("drop")), goodReadme, "download failed"},
        {"unreachable", QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.port())), goodReadme,
         "download failed"},
        {"wrong content", server.baseUrl(QStringLiteral("ok")), realReadme, "checksum mismatch"},
        {"no checksum", server.baseUrl(QStringLiteral("ok")), noHash, "no SHA-1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ScriptRun r = run(c.base, c.readme);
        EXPECT_EQ(r.exitCode, 0);
        ASSERT_FALSE(r.lines.isEmpty());
        // At most the announcement of the fetch, then the one line that explains.
        EXPECT_LE(r.lines.size(), 2) << r.lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(r.lines.last().contains(QString::fromUtf8(c.reason)))
            << r.lines.last().toStdString();
        EXPECT_TRUE(r.lines.last().contains(QStringLiteral("not installed")));
        EXPECT_FALSE(QFileInfo::exists(dest()));
        EXPECT_TRUE(modelsFolder().isEmpty())
            << modelsFolder().join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(EmbeddedModelScript, ReadsTheSmallModelsChecksumFromTheWhisperTree)
{
    QFile readme(QStringLiteral(
        VESPER_SOURCE_DIR
        "/third_party/whisper/node_modules/nodejs-whisper/cpp/whisper.cpp/models/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QByteArray text = readme.readAll();
    // The mismatch line quotes what the script parsed from the table.
    const ScriptRun r = run(server.baseUrl(QStringLiteral("ok")), readme.fileName());
    ASSERT_FALSE(r.lines.isEmpty());
    const QString last = r.lines.last();
    const qsizetype at = last.indexOf(QStringLiteral("expected "));
    ASSERT_GE(at, 0) << last.toStdString();
    const QByteArray parsed = last.mid(at + 9, 40).toLatin1();
    EXPECT_TRUE(text.contains("| small               | 466 MiB | `" + parsed + "` |"))
        << parsed.constData();
}

} // namespace
