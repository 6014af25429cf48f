// What the Wayland overlay runs need from a compositor that no packaged tool
// does, run in the compositor's session (its user, bus and socket):
//   inputtool screenshot FILE.png   KWin: the whole output, through the
//                                   org.kde.KWin.ScreenShot2 D-Bus interface
//   inputtool pointer               a pointer (and on KWin a keyboard) kept
//                                   for the whole run: KWin's fake input or
//                                   wlroots' virtual pointer. Says "ready" once
//                                   made, then reads commands on stdin:
//       click X Y W H               a left click at (X, Y) of a W × H output -> "clicked"
//       key CODE                    KWin: a key (Linux event code) pressed and let go -> "keyed"
// Made at once, a device's first events would reach clients before they
// bind the seat's new pointer: held, it is there long before the click.
// KWin grants both only to trusted programs, or to any when it runs with
// KWIN_SCREENSHOT_NO_PERMISSION_CHECKS and KWIN_WAYLAND_NO_PERMISSION_CHECKS.
// Exits with 0 on success; says why on stderr otherwise.
#include "fake-input-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QImage>

#include <wayland-client.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

constexpr int kDBusTimeoutMs = 10000;
constexpr uint32_t kLeftButton = 0x110; // BTN_LEFT
constexpr uint32_t kReleased = 0;
constexpr uint32_t kPressed = 1;

int fail(const char *what)
{
    std::fprintf(stderr, "inputtool: %s\n", what);
    return 1;
}

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int screenshot(const QString &path)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail("no pipe");
    QDBusMessage reply;
    {
        // The message holds a copy of the write end: it goes before the
        // reading, or the pipe never ends.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
            QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureActiveScreen"));
        call << QVariantMap{{QStringLiteral("native-resolution"), true}}
             << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
        ::close(fds[1]);
        reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kDBusTimeoutMs);
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        ::close(fds[0]);
        std::fprintf(stderr, "inputtool: the screenshot was refused: %s\n",
                     qPrintable(reply.errorMessage()));
        return 1;
    }
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, n);
    }
    ::close(fds[0]);
    const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const int stride = results.value(QStringLiteral("stride")).toInt();
    const auto format =
        static_cast<QImage::Format>(results.value(QStringLiteral("format")).toInt());
    if (results.value(QStringLiteral("type")).toString() != QLatin1String("raw") || width <= 0 ||
        height <= 0 || stride < width || data.size() < qsizetype(stride) * height)
        return fail("the screenshot came in an unexpected form");
    const QImage image(reinterpret_cast<const uchar *>(data.constData()), width, height, stride,
                       format);
    return image.convertToFormat(QImage::Format_RGB32).save(path, "PNG") ? 0 : fail("cannot write");
}

struct Globals {
    org_kde_kwin_fake_input *fakeInput = nullptr;
    zwlr_virtual_pointer_manager_v1 *pointers = nullptr;
    wl_seat *seat = nullptr;
};

void global(void *data, wl_registry *registry, uint32_t name, const char *interface,
            uint32_t version)
{
    auto *globals = static_cast<Globals *>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        globals->fakeInput = static_cast<org_kde_kwin_fake_input *>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
    else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        globals->pointers = static_cast<zwlr_virtual_pointer_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
        globals->seat =
            static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}

void globalRemoved(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistryListener{global, globalRemoved};

int pointer()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return fail("no Wayland compositor");
    Globals globals;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    wl_display_roundtrip(display);
    zwlr_virtual_pointer_v1 *virtualPointer = nullptr;
    if (globals.fakeInput)
        org_kde_kwin_fake_input_authenticate(globals.fakeInput, "vesper tests", "overlay checks");
    else if (globals.pointers)
        virtualPointer =
            zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.pointers, globals.seat);
    else
        return fail("the compositor offers neither fake input nor a virtual pointer");
    if (wl_display_roundtrip(display) < 0)
        return fail("the compositor closed the connection");
    say("ready");

    std::string line;
    while (std::getline(std::cin, line)) {
        unsigned x = 0, y = 0, width = 0, height = 0, code = 0;
        if (std::sscanf(line.c_str(), "click %u %u %u %u", &x, &y, &width, &height) == 4) {
            if (globals.fakeInput) {
                org_kde_kwin_fake_input_pointer_motion_absolute(
                    globals.fakeInput, wl_fixed_from_int(int(x)), wl_fixed_from_int(int(y)));
                org_kde_kwin_fake_input_button(globals.fakeInput, kLeftButton, kPressed);
                org_kde_kwin_fake_input_button(globals.fakeInput, kLeftButton, kReleased);
            } else {
                zwlr_virtual_pointer_v1_motion_absolute(virtualPointer, 0, x, y, width, height);
                zwlr_virtual_pointer_v1_frame(virtualPointer);
                zwlr_virtual_pointer_v1_button(virtualPointer, 0, kLeftButton, kPressed);
                zwlr_virtual_pointer_v1_frame(virtualPointer);
                zwlr_virtual_pointer_v1_button(virtualPointer, 0, kLeftButton, kReleased);
                zwlr_virtual_pointer_v1_frame(virtualPointer);
            }
            if (wl_display_roundtrip(display) < 0)
                return fail("the compositor closed the connection");
            say("clicked");
        } else if (std::sscanf(line.c_str(), "key %u", &code) == 1 && globals.fakeInput) {
            org_kde_kwin_fake_input_keyboard_key(globals.fakeInput, code, kPressed);
            org_kde_kwin_fake_input_keyboard_key(globals.fakeInput, code, kReleased);
            if (wl_display_roundtrip(display) < 0)
                return fail("the compositor closed the connection");
            say("keyed");
        } else {
            say("unknown");
        }
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("screenshot"))
        return screenshot(args[1]);
    if (args.size() == 1 && args[0] == QLatin1String("pointer"))
        return pointer();
    return fail("usage: inputtool screenshot FILE.png | pointer");
}
