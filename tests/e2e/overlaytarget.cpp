// The window under the overlay in the Wayland overlay runs: a window filling
// the output (maximised where the desktop places windows) with a text field
// holding the keyboard focus. It reports on stdout, one line each:
//   ready              once the field has the keyboard focus
//   focus-out          each time the window or the field loses it after that
//   click <x> <y>      each mouse press, in window coordinates
// and answers commands read on stdin:
//   text               the field's text -> "text <hex>"
//   focus              whether the field has the focus -> "focus 1" or "focus 0"
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Surface : public QWidget
{
public:
    bool ready = false;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        const QPoint p = event->position().toPoint();
        say("click " + QByteArray::number(p.x()) + ' ' + QByteArray::number(p.y()));
    }
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::ActivationChange && ready && !isActiveWindow())
            say("focus-out");
        QWidget::changeEvent(event);
    }
};

class FocusWatch : public QObject
{
public:
    explicit FocusWatch(const Surface &surface)
        : m_surface(surface)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusOut && m_surface.ready)
            say("focus-out");
        return QObject::eventFilter(watched, event);
    }

private:
    const Surface &m_surface;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Surface surface;
    surface.setWindowTitle(QStringLiteral("dessous"));
    // A flat colour far from the overlay's, so the screenshots tell them apart.
    surface.setAutoFillBackground(true);
    QPalette palette = surface.palette();
    palette.setColor(QPalette::Window, QColor(0xD8, 0xD8, 0xD8));
    surface.setPalette(palette);
    auto *layout = new QVBoxLayout(&surface);
    layout->addStretch();
    auto *edit = new QLineEdit;
    layout->addWidget(edit);
    FocusWatch watch(surface);
    edit->installEventFilter(&watch);
    surface.resize(800, 600);
    surface.showMaximized();
    surface.activateWindow();
    edit->setFocus();

    QTimer focusPoll;
    QObject::connect(&focusPoll, &QTimer::timeout, [&] {
        if (surface.isActiveWindow() && edit->hasFocus()) {
            focusPoll.stop();
            surface.ready = true;
            say("ready");
        } else {
            surface.activateWindow();
            edit->setFocus();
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
            if (command == "text")
                say("text " + edit->text().toUtf8().toHex());
            else if (command == "focus")
                say(surface.isActiveWindow() && edit->hasFocus() ? "focus 1" : "focus 0");
        }
    });
    return QApplication::exec();
}
