#pragma once
// A helper program of the paste tests (a GTK target, a clipboard manager, a
// terminal, the window manager) driven line by line.
#include <QProcess>
#include <QTest>

namespace vesper {

inline constexpr int kLineWaitMs = 15000;

/// A helper program driven line by line on its standard input and output.
class LineProgram
{
public:
    bool start(const QString &program, const QStringList &arguments,
               QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines.append(m_process.readLine().trimmed());
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        m_process.setProcessEnvironment(env);
        m_process.start(program, arguments);
        return m_process.waitForStarted();
    }
    ~LineProgram()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool waitFor(const QByteArray &prefix)
    {
        return QTest::qWaitFor([&] { return !linesStarting(prefix).isEmpty(); }, kLineWaitMs);
    }
    QList<QByteArray> linesStarting(const QByteArray &prefix) const
    {
        QList<QByteArray> found;
        for (const QByteArray &line : m_lines) {
            if (line.startsWith(prefix))
                found.append(line);
        }
        return found;
    }
    /// The entry's text (a GTK target).
    QString text()
    {
        m_lines.removeIf([](const QByteArray &l) { return l.startsWith("text"); });
        m_process.write("text\n");
        if (!waitFor("text"))
            return QStringLiteral("<no answer>");
        return QString::fromUtf8(QByteArray::fromHex(linesStarting("text").last().mid(5)));
    }

private:
    QProcess m_process;
    QList<QByteArray> m_lines;
};

} // namespace vesper
