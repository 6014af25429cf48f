// The application a dictation is typed into, for the end-to-end runs: one
// focused text field in its own process. It reports on stdout, one line each:
//   ready                   once the field has the keyboard focus
//   changed <ns> <hex>      every change of the field's text, stamped with the
//                           system-wide monotonic clock (CLOCK_MONOTONIC, ns)
// and answers commands read on stdin:
//   clear                   empties the field (no "changed" line) -> "cleared"
//   text                    the field's text -> "text <hex>"
#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

qint64 monotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("cible"));
    edit.resize(400, 40);
    bool reporting = true;
    QObject::connect(&edit, &QLineEdit::textChanged, [&](const QString &text) {
        if (reporting)
            say("changed " + QByteArray::number(monotonicNs()) + ' ' + text.toUtf8().toHex());
    });
    edit.show();
    edit.activateWindow();
    edit.setFocus();

    QTimer focusPoll;
    QObject::connect(&focusPoll, &QTimer::timeout, [&] {
        if (edit.isActiveWindow() && edit.hasFocus()) {
            focusPoll.stop();
            say("ready");
        } else {
            edit.activateWindow();
        }
    });
    focusPoll.start(20);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QApplication::quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (command == "clear") {
                reporting = false;
                edit.clear();
                reporting = true;
                say("cleared");
            } else if (command == "text") {
                say("text " + edit.text().toUtf8().toHex());
            }
        }
    });
    return QApplication::exec();
}
