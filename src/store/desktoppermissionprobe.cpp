// The desktop's answers to "can Vesper hear and type?": the sound server's
// default source through libpulse, and the X extensions the hotkey and the
// paste need.
#include "store/permissionsmanager.h"

#include "desktop/desktopsession.h"
#include "speech/pulsesource.h"

#include <QDesktopServices>
#include <QUrl>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <chrono>

namespace vesper {

namespace {

// The probe runs on the main thread every few seconds: keep the wait short.
constexpr auto kPulseDeadline = std::chrono::milliseconds(1500);

class DesktopPermissionProbe : public PermissionProbe
{
public:
    bool microphoneAvailable() override
    {
        return PulseSource::checkDefaultMicrophone(kPulseDeadline).ok();
    }

    QString microphoneProblem() override
    {
        const Outcome checked = PulseSource::checkDefaultMicrophone(kPulseDeadline);
        return checked ? QString() : checked.failure().message;
    }

    bool inputControlAvailable() override
    {
        // On Wayland, access means that the hotkey and the paste back ends
        // chosen for the session can work; XTest there only reaches XWayland
        // windows.
        if (readSessionEnvironment().isWayland()) {
            const DesktopSession &session = DesktopSession::current();
            if (!session.hotkeyProblem().isEmpty())
                return false;
            const PasteBackend paste = session.choice().paste;
            if (paste == PasteBackend::RemoteDesktopPortal)
                return !session.pasteRefused();
            if (paste != PasteBackend::XTest)
                return paste != PasteBackend::Unavailable;
        }
        Display *display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        int opcode = 0, event = 0, error = 0;
        bool ok = XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
        if (ok) {
            int major = 2, minor = 2;
            ok = XIQueryVersion(display, &major, &minor) == Success &&
                 (major > 2 || (major == 2 && minor >= 2));
        }
        if (ok) {
            int major = 0, minor = 0;
            ok = XTestQueryExtension(display, &event, &error, &major, &minor);
        }
        XCloseDisplay(display);
        return ok;
    }

    QString inputControlProblem() override
    {
        if (!readSessionEnvironment().isWayland())
            return QStringLiteral("Collage et raccourci : le serveur X n'offre pas XInput2 2.2 "
                                  "et XTest.");
        const DesktopSession &session = DesktopSession::current();
        QStringList problems;
        if (const QString hotkey = session.hotkeyProblem(); !hotkey.isEmpty())
            problems << hotkey;
        if (const QString paste = session.pasteProblem(); !paste.isEmpty())
            problems << paste;
        return problems.join(QLatin1Char('\n'));
    }

    void showInputControlHelp() override
    {
        // The README's "Permissions" section explains what the desktop must offer.
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QStringLiteral(VESPER_SOURCE_DIR "/README.md")));
    }
};

} // namespace

std::unique_ptr<PermissionProbe> makeDesktopPermissionProbe()
{
    return std::make_unique<DesktopPermissionProbe>();
}

} // namespace vesper
