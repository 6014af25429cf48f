// A small application with one focused text field, run as its own process by
// the insertion tests: the target of the paste and an independent clipboard
// client. Reads commands on stdin, one per line, and answers on stdout:
//   own          takes the clipboard with text/plain and text/html  -> "owned"
//   own3         the same plus an image/png picture                  -> "owned <png hex>"
//   dump         every data format on the clipboard, hex-encoded    -> "clip <format> <hex>"...
//   "end" text         the field's text                                   -> "text <hex>" clear
//   empties the field                                  -> "cleared"
// and reports on its own "ready" once the field has the keyboard focus, and
// "key press|release <keysym hex> <state hex>" for each key event it receives.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QColor>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class KeyReporter : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto *key = static_cast<QKeyEvent *>(event);
            say(QByteArray(event->type() == QEvent::KeyPress ? "key press " : "key release ") +
                QByteArray::number(key->nativeVirtualKey(), 16) + ' ' +
                QByteArray::number(key->nativeModifiers(), 16));
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("cible"));
    edit.resize(400, 40);
    KeyReporter reporter;
    edit.installEventFilter(&reporter);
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
            QClipboard *clipboard = QApplication::clipboard();
            if (command == "own" || command == "own3") {
                auto *data = new QMimeData;
                data->setData(QStringLiteral("text/plain"), "ancien texte");
                data->setData(QStringLiteral("text/html"), "<b>ancien</b> texte");
                QByteArray png;
                if (command == "own3") {
                    QImage picture(24, 16, QImage::Format_ARGB32);
                    picture.fill(QColor(200, 40, 90, 180));
                    QBuffer buffer(&png);
                    buffer.open(QIODevice::WriteOnly);
                    picture.save(&buffer, "PNG");
                    data->setData(QStringLiteral("image/png"), png);
                }
                clipboard->setMimeData(data);
                say(png.isEmpty() ? QByteArray("owned") : "owned " + png.toHex());
            } else if (command == "dump") {
                if (const QMimeData *data = clipboard->mimeData()) {
                    for (const QString &format : data->formats()) {
                        if (format.isEmpty() || format.at(0).isUpper())
                            continue; // X11 targets such as TARGETS, not data formats
                        say("clip " + format.toUtf8() + ' ' + data->data(format).toHex());
                    }
                }
                say("end");
            } else if (command == "text") {
                say("text " + edit.text().toUtf8().toHex());
            } else if (command == "clear") {
                edit.clear();
                say("cleared");
            }
        }
    });
    return QApplication::exec();
}
