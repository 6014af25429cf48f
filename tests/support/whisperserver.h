#pragma once

// whisper.cpp's `whisper-server` (the test-only target of the pinned tree)
// serving a model on 127.0.0.1, on a port the system handed out a moment
// before, decoding as the local provider does (beam of 5, no timestamps).

#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

namespace vesper::test {

class WhisperServer
{
public:
    /// Starts `binary` with `model`; true once it listens.
    bool start(const QString &binary, const QString &model)
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        m_port = probe.serverPort();
        probe.close();
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { m_output += m_process.readAllStandardOutput(); });
        // Line-buffered, so its "listening" line arrives when it is written.
        m_process.start(QStringLiteral("stdbuf"),
                        {QStringLiteral("-oL"), binary, QStringLiteral("-m"), model,
                         QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("--port"), QString::number(m_port), QStringLiteral("-t"),
                         QStringLiteral("2"), QStringLiteral("-nt"), QStringLiteral("-bs"),
                         QStringLiteral("5")});
        return QTest::qWaitFor(
                   [this] {
                       return m_output.contains("whisper server listening") ||
                              m_process.state() == QProcess::NotRunning;
                   },
                   120000) &&
               m_process.state() == QProcess::Running;
    }
    /// SIGTERM, and waits for it to end.
    void stop()
    {
        m_process.terminate();
        m_process.waitForFinished(30000);
    }
    ~WhisperServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};

} // namespace vesper::test
