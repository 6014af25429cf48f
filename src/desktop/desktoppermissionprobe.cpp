// The desktop's answers to "can Vesper hear and type?": the sound server's
// default source through libpulse, and the X extensions the hotkey and the
// paste need, or on Wayland the state the back ends in use report.
#include "desktop/desktoppermissionprobe.h"

#include "audio/pulsesource.h"
#include "desktop/remotedesktopneeds.h"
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

PermissionStatus granted(QString label, QString detail)
{
    return {PermissionState::Granted, std::move(label), std::move(detail)};
}

PermissionStatus pending(QString label, QString detail)
{
    return {PermissionState::Pending, std::move(label), std::move(detail)};
}

PermissionStatus missing(QString label, QString detail)
{
    return {PermissionState::Missing, std::move(label), std::move(detail)};
}

} // namespace

// Opens a connection of its own to the display that $DISPLAY names, asks about both extensions and
// closes it again. When no display opens, both flags stay false. The function is static, so its
// result only counts once inputControlAvailable() stores it in m_x.
DesktopPermissionProbe::XExtensions DesktopPermissionProbe::readXExtensions()
{
    XExtensions found;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return found;
    int opcode = 0, event = 0, error = 0;
    // XInputExtension must be on the server before XIQueryVersion is asked. Without it, xinput
    // stays false.
    if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
        // The client offers version 2.2 and the server writes its own version back into major and
        // minor. For example, a reply of 2.1 gives false, while 2.3 or 3.0 gives true.
        int major = 2, minor = 2;
        found.xinput = XIQueryVersion(display, &major, &minor) == Success &&
                       (major > 2 || (major == 2 && minor >= 2));
    }
    int major = 0, minor = 0;
    // Only whether XTest is present matters here: the version it reports is not checked, and event
    // and error are reused as throwaway outputs.
    found.xtest = XTestQueryExtension(display, &event, &error, &major, &minor);
    XCloseDisplay(display);
    return found;
}

// The PipeWire check starts as pipeWireRunning and setPipeWireCheck() can replace it. Until a back
// end reports, the hotkey reads as Unavailable and the paste access as Granted.
DesktopPermissionProbe::DesktopPermissionProbe(SessionInfo session, BackendChoice choice,
                                               InputDeviceCheck inputDevices)
    : m_session(std::move(session))
    , m_choice(std::move(choice))
    , m_inputDevices(std::move(inputDevices))
    , m_pipeWire(&pipeWireRunning)
{
}

// Each call asks the sound server afresh, about the input device chosen in the settings, and waits
// up to kPulseDeadline. A caller that also wants the words should use microphoneStatus(), which
// asks only once.
bool DesktopPermissionProbe::microphoneAvailable()
{
    return PulseSource::checkMicrophone(SettingsStore::shared().inputDevice(), kPulseDeadline).ok();
}

QString DesktopPermissionProbe::microphoneProblem()
{
    // The microphone a dictation would record: the user's, else the default.
    const Outcome checked =
        PulseSource::checkMicrophone(SettingsStore::shared().inputDevice(), kPulseDeadline);
    // The Outcome tests true on success, which gives an empty string. Otherwise the sound server's
    // failure message is passed on unchanged.
    return checked ? QString() : checked.failure().message;
}

PermissionStatus DesktopPermissionProbe::microphoneStatus()
{
    // One question to the sound server for both the state and the words.
    const Outcome checked =
        PulseSource::checkMicrophone(SettingsStore::shared().inputDevice(), kPulseDeadline);
    if (checked)
        return granted(QStringLiteral("joignable"),
                       QStringLiteral("le serveur de son a une source d'enregistrement"));
    // The detail is the sound server's own failure message, so the row shows the real cause.
    return missing(QStringLiteral("absent"), checked.failure().message);
}

// Reads the session type from the environment again rather than from m_session. On Wayland, a
// hotkey or paste problem means false. Any paste back end other than XTest means true without
// touching X. An XTest paste, and every X11 session, falls through to a fresh read of the X
// extensions.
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
    // This is the only place m_x is refreshed. The X11 branches of shortcutStatus() and
    // keyboardStatus() show the result of the last call here.
    m_x = readXExtensions();
    return m_x.xinput && m_x.xtest;
}

QString DesktopPermissionProbe::inputControlProblem()
{
    // On X11 the text stays the same whichever of the two extensions is lacking.
    if (!readSessionEnvironment().isWayland())
        return QStringLiteral("Collage et raccourci : le serveur X n'offre pas XInput2 2.2 "
                              "et XTest.");
    QStringList problems;
    if (const QString hotkey = hotkeyProblem(); !hotkey.isEmpty())
        problems << hotkey;
    if (const QString paste = pasteProblem(); !paste.isEmpty())
        problems << paste;
    // Each problem goes on its own line. The result is empty when neither the hotkey nor the paste
    // has a problem.
    return problems.join(QLatin1Char('\n'));
}

// On X11 this reads the cached m_x. On Wayland the checks run in order: portal, keyboards, then
// control commands seen; only after those is a back end that reaches XWayland windows alone
// reported as partial, with the fixes appended.
std::optional<PermissionStatus> DesktopPermissionProbe::shortcutStatus()
{
    if (!m_session.isWayland()) {
        if (m_x.xinput)
            return granted(QStringLiteral("actif"),
                           QStringLiteral("écouteur XInput2 (session X11), rien n'est capturé"));
        return missing(QStringLiteral("indisponible"),
                       QStringLiteral("le serveur X n'offre pas XInput2 2.2"));
    }
    if (m_hotkey == HotkeyBackend::GlobalShortcutsPortal)
        return granted(QStringLiteral("actif"),
                       QStringLiteral("raccourci du portail GlobalShortcuts, lié par le bureau"));
    if (m_hotkey == HotkeyBackend::InputDevices)
        return granted(QStringLiteral("actif"),
                       QStringLiteral("lecture directe des claviers (/dev/input)"));
    // The compositor running `vesper press` counts as a working hotkey even when no back end
    // serves.
    if (m_controlCommandsSeen)
        return granted(QStringLiteral("actif"),
                       QStringLiteral("« vesper press » / « vesper release » lancés par le "
                                      "compositeur"));
    if (m_hotkey == HotkeyBackend::XInput2XWaylandOnly)
        return missing(QStringLiteral("partiel"),
                       QStringLiteral("XInput2 ne voit le raccourci que dans les fenêtres "
                                      "XWayland. ") +
                           hotkeyProblem());
    return missing(QStringLiteral("indisponible"), hotkeyProblem());
}

// The first switch settles every chosen back end except the RemoteDesktop portal. Only that one
// goes on to the second switch, which reads the access the paste last reported.
std::optional<PermissionStatus> DesktopPermissionProbe::keyboardStatus()
{
    if (!m_session.isWayland()) {
        if (m_x.xtest)
            return granted(QStringLiteral("disponible"), QStringLiteral("XTest (session X11)"));
        return missing(QStringLiteral("indisponible"),
                       QStringLiteral("le serveur X n'offre pas XTest"));
    }
    switch (m_choice.paste) {
    case PasteBackend::Unavailable:
        return missing(QStringLiteral("indisponible"), pasteProblem());
    case PasteBackend::XTest:
        return missing(QStringLiteral("partiel"),
                       QStringLiteral("XTest n'atteint que les fenêtres XWayland ; ailleurs le "
                                      "texte reste dans le presse-papier (Ctrl+V)"));
    case PasteBackend::VirtualKeyboard:
        return granted(QStringLiteral("disponible"),
                       QStringLiteral("clavier virtuel du compositeur (zwp_virtual_keyboard_v1)"));
    case PasteBackend::RemoteDesktopPortal:
        break;
    }
    // The consent note depends on the desktop and the portal version, and it is added to every
    // portal-backed row below.
    const QString consent =
        keyboardConsentNote(m_session.desktop, m_session.remoteDesktopPortalVersion);
    switch (m_paste) {
    case KeyboardAccess::Granted:
        return granted(QStringLiteral("accordé"),
                       QStringLiteral("portail RemoteDesktop ; ") + consent);
    // Not asked yet is pending rather than missing, because the portal asks for consent at the
    // first paste.
    case KeyboardAccess::NotAsked:
        return pending(QStringLiteral("demandé au premier collage"),
                       QStringLiteral("portail RemoteDesktop. ") + consent);
    case KeyboardAccess::AwaitingConsent:
        return pending(QStringLiteral("en attente de votre réponse"),
                       QStringLiteral("portail RemoteDesktop. ") + consent);
    case KeyboardAccess::Refused:
        return missing(QStringLiteral("refusé"), pasteProblem());
    case KeyboardAccess::Unavailable:
        break;
    }
    return missing(QStringLiteral("indisponible"), pasteProblem());
}

// Returns empty on X11, once control commands have been seen, or while the portal or the keyboards
// serve. Otherwise it lists fixes joined by " ; ". For example, with a portal at version 1 and
// keyboard reading off, the result is "Raccourci indisponible : accepter … ; activer … ; ou lier
// …".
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
    // Reads the setting live from the store rather than from the session snapshot. When reading is
    // on, the injected check supplies the reason no keyboard can be read. An empty check, as made
    // by makeDesktopPermissionProbe(), adds nothing.
    if (!SettingsStore::shared().readInputDevices())
        fixes << QStringLiteral("activer « Lire le clavier directement » (carte Dictée)");
    else if (const QString devices = m_inputDevices ? m_inputDevices() : QString();
             !devices.isEmpty())
        fixes << devices;
    // The compositor binding is always offered last, since it works beside any back end.
    fixes << QStringLiteral("ou lier « vesper press » / « vesper release » dans le compositeur");
    return QStringLiteral("Raccourci indisponible : ") + fixes.join(QStringLiteral(" ; "));
}

// Returns empty on X11. On Wayland the chosen back end is checked first, then the access last
// reported. Granted is the default, so before any report the paste counts as working.
QString DesktopPermissionProbe::pasteProblem() const
{
    if (!m_session.isWayland())
        return {};
    if (m_choice.paste == PasteBackend::Unavailable)
        return QStringLiteral("Collage indisponible : ni clavier virtuel, ni portail "
                              "RemoteDesktop ; utiliser le mode presse-papier");
    const bool gnome = isGnomeDesktop(m_session.desktop);
    // Only GNOME desktops get the name of the checkbox to tick in the consent dialog.
    const QString box = gnome ? QStringLiteral(" en cochant « Autoriser l'interaction à "
                                               "distance »")
                              : QString();
    switch (m_paste) {
    case KeyboardAccess::Granted:
    case KeyboardAccess::NotAsked:
        return {};
    case KeyboardAccess::AwaitingConsent:
        return QStringLiteral("Collage en attente : accepter la demande de contrôle du clavier "
                              "du bureau") +
               box;
    case KeyboardAccess::Refused:
        return QStringLiteral("Collage refusé : accepter la demande de contrôle à distance du "
                              "bureau au prochain collage") +
               box;
    case KeyboardAccess::Unavailable:
        break;
    }
    // The PipeWire-specific cause is given only for the RemoteDesktop portal on KDE, and only when
    // a check is set and reports false. Every other unavailable case gets the generic text.
    if (m_choice.paste == PasteBackend::RemoteDesktopPortal && isKdeDesktop(m_session.desktop) &&
        m_pipeWire && !m_pipeWire())
        return QStringLiteral("Collage indisponible : ") +
               remoteDesktopFailureCause(m_session.desktop, 2, false);
    return QStringLiteral("Collage indisponible : le bureau n'a pas donné l'accès au clavier "
                          "(voir le journal)");
}

// Reads only the environment: no compositor or portal is asked, so there are no globals and every
// portal version is 0. On Wayland, choosePaste() then gives XTest when DISPLAY is set and
// Unavailable otherwise. The empty InputDeviceCheck leaves device details out of hotkeyProblem().
std::unique_ptr<DesktopPermissionProbe> makeDesktopPermissionProbe()
{
    SessionInfo session = readSessionEnvironment();
    BackendChoice choice = chooseBackends(session);
    return std::make_unique<DesktopPermissionProbe>(std::move(session), std::move(choice),
                                                    InputDeviceCheck());
}

} // namespace vesper
