#pragma once
// Drives the paste target program (pastetarget.cpp) from a test: a separate
// process with a focused text field, the target of the paste and an
// independent clipboard client.
#include <gtest/gtest.h>

#include <QList>
#include <QProcess>
#include <QString>
#include <QTest>

#include <algorithm>
#include <map>

namespace vesper {

inline constexpr int kTargetWaitMs = 10000;

/// The target program, driven line by line.
class PasteTarget
{
public:
    /// Starts the target in this process's environment, or in `env`.
    bool start(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(env);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                (line.startsWith("key ") ? m_keyLines : m_lines).append(line);
            }
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(VESPER_PASTE_TARGET), {});
        return m_process.waitForStarted() && waitFor("ready");
    }
    ~PasteTarget()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }

    /// Sends a command and returns the lines of its answer, up to `last`.
    QList<QByteArray> ask(const QByteArray &command, const QByteArray &last)
    {
        m_lines.clear();
        m_process.write(command + '\n');
        if (!waitFor(last))
            return {};
        QList<QByteArray> answer;
        answer.swap(m_lines);
        return answer;
    }
    bool waitFor(const QByteArray &prefix)
    {
        return QTest::qWaitFor(
            [&] {
                return std::any_of(m_lines.cbegin(), m_lines.cend(),
                                   [&](const QByteArray &l) { return l.startsWith(prefix); });
            },
            kTargetWaitMs);
    }

    QString text()
    {
        // "text <hex>", or just "text" for an empty field.
        const auto answer = ask("text", "text");
        return answer.isEmpty() ? QStringLiteral("<no answer>")
                                : QString::fromUtf8(QByteArray::fromHex(answer.last().mid(5)));
    }
    bool waitForText(const QString &expected)
    {
        return QTest::qWaitFor([&] { return text() == expected; }, kTargetWaitMs);
    }
    /// The data formats on the clipboard as this other client reads them.
    std::map<QByteArray, QByteArray> clipboard()
    {
        std::map<QByteArray, QByteArray> formats;
        for (const QByteArray &line : ask("dump", "end")) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 3 && parts[0] == "clip")
                formats[parts[1]] = QByteArray::fromHex(parts[2]);
        }
        return formats;
    }

    /// Key events received so far, as (press, keysym, state).
    struct Key {
        bool press;
        unsigned keysym;
        unsigned state;
    };
    QList<Key> keys() const
    {
        QList<Key> keys;
        for (const QByteArray &line : m_keyLines) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 4 && parts[0] == "key")
                keys.append({parts[1] == "press", parts[2].toUInt(nullptr, 16),
                             parts[3].toUInt(nullptr, 16)});
        }
        return keys;
    }
    void forgetKeys() { m_keyLines.clear(); }

private:
    QProcess m_process;
    QList<QByteArray> m_lines;
    QList<QByteArray> m_keyLines;
};

} // namespace vesper
