// The desktop's answers to "can Vesper hear and type?": the sound server's
// default source through libpulse, and the X extensions the hotkey and the
// paste need, or on Wayland the state the back ends in use report.
#include "desktop/desktoppermissionprobe.h"

#include "audio/pulsesource.h"
#include "store/settingsstore.h"

#include <QStringList>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <chrono>

namespace vesper {

namespace {

// The probe runs on the main thread every few seconds: keep the wait short.
constexpr auto kPulseDeadline = std::chrono::milliseconds(1500);

bool xInputAndXTest()
{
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

} // namespace

DesktopPermissionProbe::DesktopPermissionProbe(SessionInfo session, BackendChoice choice,
                                               InputDeviceCheck inputDevices)
    : m_session(std::move(session))
    , m_choice(std::move(choice))
    , m_inputDevices(std::move(inputDevices))
{
}

bool DesktopPermissionProbe::microphoneAvailable()
{
    return PulseSource::checkMicrophone(SettingsStore::shared().inputDevice(), kPulseDeadline).ok();
}

QString DesktopPermissionProbe::microphoneProblem()
{
    // The microphone a dictation would record: the user's, else the default.
    const Outcome checked =
        PulseSource::checkMicrophone(SettingsStore::shared().inputDevice(), kPulseDeadline);
    return checked ? QString() : checked.failure().message;
}

bool DesktopPermissionProbe::inputControlAvailable()
{
    // On Wayland, access means that the hotkey and the paste back ends in
    // use work; XTest there only reaches XWayland windows.
    if (readSessionEnvironment().isWayland()) {
        if (!hotkeyProblem().isEmpty() || !pasteProblem().isEmpty())
            return false;
        if (m_choice.paste != PasteBackend::XTest)
            return true;
    }
    return xInputAndXTest();
}

QString DesktopPermissionProbe::inputControlProblem()
{
    if (!readSessionEnvironment().isWayland())
        return QStringLiteral("Collage et raccourci : le serveur X n'offre pas XInput2 2.2 "
                              "et XTest.");
    QStringList problems;
    if (const QString hotkey = hotkeyProblem(); !hotkey.isEmpty())
        problems << hotkey;
    if (const QString paste = pasteProblem(); !paste.isEmpty())
        problems << paste;
    return problems.join(QLatin1Char('\n'));
}

QString DesktopPermissionProbe::hotkeyProblem() const
{
    if (!m_session.isWayland() || m_controlCommandsSeen)
        return {};
    // Portal or input devices serving: the hotkey works.
    if (m_hotkey == HotkeyBackend::GlobalShortcutsPortal || m_hotkey == HotkeyBackend::InputDevices)
        return {};
    QStringList fixes;
    if (m_session.globalShortcutsPortalVersion > 0)
        fixes << QStringLiteral("accepter la demande de raccourci du portail (relancer Vesper)");
    if (!SettingsStore::shared().readInputDevices())
        fixes << QStringLiteral("activer « Lire le clavier directement » (carte Dictée)");
    else if (const QString devices = m_inputDevices ? m_inputDevices() : QString();
             !devices.isEmpty())
        fixes << devices;
    fixes << QStringLiteral("ou lier « vesper press » / « vesper release » dans le compositeur");
    return QStringLiteral("Raccourci indisponible : ") + fixes.join(QStringLiteral(" ; "));
}

QString DesktopPermissionProbe::pasteProblem() const
{
    if (!m_session.isWayland())
        return {};
    if (m_choice.paste == PasteBackend::Unavailable)
        return QStringLiteral("Collage indisponible : ni clavier virtuel, ni portail "
                              "RemoteDesktop ; utiliser le mode presse-papier");
    switch (m_paste) {
    case KeyboardAccess::Granted:
        return {};
    case KeyboardAccess::AwaitingConsent:
        return QStringLiteral("Collage en attente : accepter la demande de contrôle du clavier "
                              "du bureau");
    case KeyboardAccess::Refused:
        return QStringLiteral("Collage refusé : accepter la demande de contrôle à distance du "
                              "bureau au prochain collage");
    case KeyboardAccess::Unavailable:
        break;
    }
    return QStringLiteral("Collage indisponible : le bureau n'a pas donné l'accès au clavier "
                          "(voir le journal)");
}

std::unique_ptr<DesktopPermissionProbe> makeDesktopPermissionProbe()
{
    SessionInfo session = readSessionEnvironment();
    BackendChoice choice = chooseBackends(session);
    return std::make_unique<DesktopPermissionProbe>(std::move(session), std::move(choice),
                                                    InputDeviceCheck());
}

} // namespace vesper
