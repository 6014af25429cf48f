#pragma once
// Drives the GTK target (gtktextview.py) from a test: a separate process with a
// focused GTK 3 multi-line text field.
#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTest>

#include <algorithm>

namespace vesper {

inline constexpr int kGtkTargetWaitMs = 15000;
/// The system's Python, which has the GTK bindings.
inline const QString kSystemPython = QStringLiteral("/usr/bin/python3");

class GtkTarget
{
public:
    /// Python with the GTK 3 bindings is installed.
    static bool available()
    {
        return QFileInfo::exists(kSystemPython) &&
               QProcess::execute(kSystemPython,
                                 {QStringLiteral("-c"),
                                  QStringLiteral("import gi; gi.require_version('Gtk', '3.0'); "
                                                 "from gi.repository import Gtk")}) == 0;
    }

    /// Starts the target in `env` and waits until its field has the focus.
    bool start(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
               const QStringList &arguments = {})
    {
        m_process.setProcessEnvironment(env);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines.append(m_process.readLine().trimmed());
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(kSystemPython, QStringList{QStringLiteral(VESPER_GTK_TARGET)} + arguments);
        return m_process.waitForStarted() && waitFor("ready");
    }
    ~GtkTarget()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }

    qint64 processId() const { return m_process.processId(); }

    QString text()
    {
        m_lines.clear();
        m_process.write("text\n");
        if (!waitFor("text"))
            return QStringLiteral("<no answer>");
        const QByteArray line = m_lines.last();
        return QString::fromUtf8(QByteArray::fromHex(line.mid(5)));
    }
    bool waitForText(const QString &expected)
    {
        return QTest::qWaitFor([&] { return text() == expected; }, kGtkTargetWaitMs);
    }
    bool clear()
    {
        m_lines.clear();
        m_process.write("clear\n");
        return waitFor("cleared");
    }
    /// The field holds `text`, the caret at its end.
    bool set(const QString &text)
    {
        m_lines.clear();
        m_process.write("set " + text.toUtf8().toHex() + "\n");
        return waitFor("set");
    }

private:
    bool waitFor(const QByteArray &prefix)
    {
        return QTest::qWaitFor(
            [&] {
                return std::any_of(m_lines.cbegin(), m_lines.cend(),
                                   [&](const QByteArray &l) { return l.startsWith(prefix); });
            },
            kGtkTargetWaitMs);
    }

    QProcess m_process;
    QList<QByteArray> m_lines;
};

} // namespace vesper
