/*
 * Reads what the desktop session offers into a SessionInfo: first the environment, then on Wayland
 * the compositor's globals, the portal versions, PipeWire on KDE and whether keyboards can be
 * read. Pure choose functions turn that snapshot into one back end per capability, in a fixed
 * order of preference, each with a reason in words. chooseBackends() gathers them into a
 * BackendChoice, and outputPathNote() turns it into a sentence for the settings. DesktopSession
 * keeps the snapshot and the choice, logs describe() on creation, and lends the Wayland connection
 * its back ends share.
 */
#include "desktop/desktopsession.h"

#include "core/vesperlogger.h"
#include "desktop/portalclient.h"
#include "desktop/remotedesktopneeds.h"
#include "desktop/waylandconnection.h"
#include "store/settingsstore.h"

#include <QDBusConnection>

namespace vesper {

namespace {

// Interface names looked up in waylandGlobals by the choosers; describe() lists these same names
// with their versions.
const QString kVirtualKeyboard = QStringLiteral("zwp_virtual_keyboard_manager_v1");
const QString kDataControl = QStringLiteral("zwlr_data_control_manager_v1");
const QString kLayerShell = QStringLiteral("zwlr_layer_shell_v1");

/// The portal answers quickly or not at all: a launch never waits long on it.
constexpr auto kPortalTimeout = std::chrono::milliseconds(2000);

// Portal interfaces asked about together in one versions() call on the session bus.
const QString kRemoteDesktopPortal = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kClipboardPortal = QStringLiteral("org.freedesktop.portal.Clipboard");
const QString kGlobalShortcutsPortal = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

} // namespace

// An explicit session type wins. For "tty", an empty type or anything else, a non-empty
// WAYLAND_DISPLAY decides. For example, with the type unset and WAYLAND_DISPLAY=wayland-0, the
// result is true.
bool SessionInfo::isWayland() const
{
    if (sessionType == QLatin1String("wayland"))
        return true;
    if (sessionType == QLatin1String("x11"))
        return false;
    return !waylandDisplay.isEmpty();
}

// Short names used in the reasons and the log. Unavailable, and any value outside the listed
// cases, gives "none".
QString backendName(PasteBackend backend)
{
    switch (backend) {
    case PasteBackend::XTest:
        return QStringLiteral("xtest");
    case PasteBackend::VirtualKeyboard:
        return QStringLiteral("virtual-keyboard");
    case PasteBackend::RemoteDesktopPortal:
        return QStringLiteral("remote-desktop-portal");
    case PasteBackend::Unavailable:
        break;
    }
    return QStringLiteral("none");
}

QString backendName(ClipboardBackend backend)
{
    switch (backend) {
    case ClipboardBackend::Toolkit:
        return QStringLiteral("toolkit");
    case ClipboardBackend::DataControl:
        return QStringLiteral("data-control");
    case ClipboardBackend::XWayland:
        return QStringLiteral("xwayland");
    case ClipboardBackend::Unavailable:
        break;
    }
    return QStringLiteral("none");
}

QString backendName(HotkeyBackend backend)
{
    switch (backend) {
    case HotkeyBackend::XInput2:
        return QStringLiteral("xinput2");
    case HotkeyBackend::GlobalShortcutsPortal:
        return QStringLiteral("global-shortcuts-portal");
    case HotkeyBackend::InputDevices:
        return QStringLiteral("evdev");
    case HotkeyBackend::XInput2XWaylandOnly:
        return QStringLiteral("xinput2-xwayland");
    case HotkeyBackend::Unavailable:
        break;
    }
    return QStringLiteral("none");
}

QString backendName(OverlayBackend backend)
{
    switch (backend) {
    case OverlayBackend::X11Window:
        return QStringLiteral("x11-window");
    case OverlayBackend::LayerShell:
        return QStringLiteral("layer-shell");
    case OverlayBackend::Unavailable:
        break;
    }
    return QStringLiteral("none");
}

// Only environment variables are read here, so every other field keeps its default: no globals,
// every portal version 0, keyboard reading off.
SessionInfo readSessionEnvironment()
{
    SessionInfo info;
    info.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    info.desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    info.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    info.x11Display = qEnvironmentVariable("DISPLAY");
    return info;
}

// An X11 session returns at once with just the environment. If the compositor does not answer,
// waylandReachable stays false and the globals stay empty, so every offers() is false. The portal
// query is bounded by kPortalTimeout.
SessionInfo readSession(const InputDeviceCheck &inputDevices)
{
    SessionInfo info = readSessionEnvironment();
    if (!info.isWayland())
        return info;
    if (auto wayland = WaylandConnection::open(info.waylandDisplay)) {
        info.waylandReachable = true;
        for (const WaylandConnection::Global &global : wayland->globals())
            info.waylandGlobals[global.interface] = global.version;
    }
    const auto versions = PortalClient::versions(
        QDBusConnection::sessionBus(),
        {kRemoteDesktopPortal, kClipboardPortal, kGlobalShortcutsPortal}, kPortalTimeout);
    info.remoteDesktopPortalVersion = versions.at(kRemoteDesktopPortal);
    info.clipboardPortalVersion = versions.at(kClipboardPortal);
    info.globalShortcutsPortalVersion = versions.at(kGlobalShortcutsPortal);
    // PipeWire is looked for only on KDE, whose RemoteDesktop portal needs it.
    if (isKdeDesktop(info.desktop))
        info.pipeWireMissing = !pipeWireRunning();
    info.readInputDevices = SettingsStore::shared().readInputDevices();
    // The device check runs only when the user allows reading and a check was given. Otherwise
    // inputDeviceProblem stays empty.
    if (info.readInputDevices && inputDevices)
        info.inputDeviceProblem = inputDevices();
    return info;
}

namespace {

// The reason every chooser gives when the session is not Wayland and DISPLAY is empty.
const QString kNoDisplay = QStringLiteral("ni session Wayland ni affichage X11 (DISPLAY vide)");

bool hasX11(const SessionInfo &session)
{
    return !session.x11Display.isEmpty();
}

} // namespace

// For example, Wayland with DISPLAY=:0 gives "xcb" and Wayland without DISPLAY gives "wayland". A
// session that is not Wayland gives "xcb" even when DISPLAY is empty.
QString chooseQtPlatform(const SessionInfo &session)
{
    // Windows stay on XWayland where it exists.
    return !session.isWayland() || hasX11(session) ? QStringLiteral("xcb")
                                                   : QStringLiteral("wayland");
}

OverlayChoice chooseOverlay(const SessionInfo &session)
{
    // The overlay must never take the focus and must let the clicks through:
    // a layer-shell surface with an empty input region does both; an X11
    // override-redirect window never takes the focus but, through XWayland,
    // takes the clicks over its square while mapped, so it is mapped only
    // while it shows something.
    if (!session.isWayland()) {
        if (!hasX11(session))
            return {OverlayBackend::Unavailable, kNoDisplay, false};
        return {OverlayBackend::X11Window,
                QStringLiteral("session X11 : fenêtre override-redirect"), false};
    }
    if (session.offers(kLayerShell))
        return {OverlayBackend::LayerShell,
                QStringLiteral("le compositeur offre zwlr_layer_shell_v1 : surface sans zone "
                               "d'entrée, les clics passent"),
                false};
    // This is the only case where the window must be unmapped while hidden, so the third field is
    // true here alone.
    if (hasX11(session))
        return {OverlayBackend::X11Window,
                QStringLiteral("pas de layer-shell : fenêtre XWayland, affichée seulement pendant "
                               "la dictée (elle prend alors les clics sur son carré)"),
                true};
    return {OverlayBackend::Unavailable,
            QStringLiteral("ni layer-shell ni XWayland : pas d'overlay (une fenêtre Wayland "
                           "ordinaire prendrait le focus)"),
            false};
}

// On Wayland, candidates are gathered in order of preference; the first becomes the back end and
// the rest become fallbacks in the same order. For example, with a portal at version 1, readable
// keyboards and DISPLAY set, the choice is the portal with fallbacks evdev then xinput2-xwayland.
HotkeyChoice chooseHotkey(const SessionInfo &session)
{
    HotkeyChoice choice;
    if (!session.isWayland()) {
        if (!hasX11(session)) {
            choice.reason = kNoDisplay;
            return choice;
        }
        choice.backend = HotkeyBackend::XInput2;
        choice.reason = QStringLiteral("session X11 : événements bruts XInput2");
        return choice;
    }
    // The portal when the desktop has one (it may still refuse the binding),
    // then the keyboards if the user allows it, then XInput2 for XWayland
    // windows only. The control commands work beside any of them.
    std::vector<std::pair<HotkeyBackend, QString>> hotkeys;
    if (session.globalShortcutsPortalVersion > 0)
        hotkeys.emplace_back(HotkeyBackend::GlobalShortcutsPortal,
                             QStringLiteral("portail GlobalShortcuts v%1 (le bureau lie le "
                                            "raccourci)")
                                 .arg(session.globalShortcutsPortalVersion));
    // evdevNote is set only when the keyboards are skipped, so the reason says why.
    QString evdevNote;
    if (!session.readInputDevices)
        evdevNote = QStringLiteral("lecture directe du clavier désactivée");
    else if (!session.inputDeviceProblem.isEmpty())
        evdevNote = session.inputDeviceProblem;
    else
        hotkeys.emplace_back(HotkeyBackend::InputDevices,
                             QStringLiteral("lecture directe du clavier (/dev/input) autorisée"));
    if (hasX11(session))
        hotkeys.emplace_back(HotkeyBackend::XInput2XWaylandOnly,
                             QStringLiteral("XInput2 ne voit les touches que dans les fenêtres "
                                            "XWayland"));
    const QString commands =
        QStringLiteral("lier « vesper press » / « vesper release » dans le compositeur");
    // With no candidate at all, the back end stays Unavailable and the reason points to the
    // compositor binding.
    if (hotkeys.empty()) {
        choice.reason = QStringLiteral("Wayland sans portail GlobalShortcuts ni XWayland (%1) "
                                       ": %2")
                            .arg(evdevNote, commands);
        return choice;
    }
    choice.backend = hotkeys.front().first;
    QStringList reasons;
    for (std::size_t i = 0; i < hotkeys.size(); ++i) {
        if (i > 0)
            choice.fallbacks.push_back(hotkeys[i].first);
        // The first reason stands alone, and each fallback's reason reads "sinon <name> : <why>".
        reasons << (i == 0 ? hotkeys[i].second
                           : QStringLiteral("sinon %1 : %2")
                                 .arg(backendName(hotkeys[i].first), hotkeys[i].second));
    }
    if (!evdevNote.isEmpty())
        reasons << evdevNote;
    // The binding hint is added only when the XWayland-only listener is the primary one, since it
    // misses keys in Wayland windows.
    if (choice.backend == HotkeyBackend::XInput2XWaylandOnly)
        reasons << commands;
    choice.reason = reasons.join(QStringLiteral(" ; "));
    return choice;
}

// On Wayland the order is: the virtual keyboard, then the RemoteDesktop portal, then XTest through
// XWayland, then nothing.
PasteChoice choosePaste(const SessionInfo &session)
{
    if (!session.isWayland()) {
        if (!hasX11(session))
            return {PasteBackend::Unavailable, kNoDisplay};
        return {PasteBackend::XTest, QStringLiteral("session X11 : XTest")};
    }
    if (session.offers(kVirtualKeyboard))
        return {PasteBackend::VirtualKeyboard,
                QStringLiteral("le compositeur offre zwp_virtual_keyboard_v1")};
    if (session.remoteDesktopPortalVersion > 0) {
        QString reason = QStringLiteral("pas de clavier virtuel ; portail RemoteDesktop version %1 "
                                        "(accord de l'utilisateur demandé au premier collage)")
                             .arg(session.remoteDesktopPortalVersion);
        // On KDE the portal is still chosen when PipeWire is missing, and only a warning is
        // appended to the reason.
        if (session.pipeWireMissing && isKdeDesktop(session.desktop))
            reason += QStringLiteral(" ; mais ") + QString::fromUtf8(kPipeWireMissing);
        return {PasteBackend::RemoteDesktopPortal, reason};
    }
    if (hasX11(session))
        return {PasteBackend::XTest,
                QStringLiteral("ni clavier virtuel ni portail RemoteDesktop : XTest, fenêtres "
                               "XWayland seulement")};
    return {PasteBackend::Unavailable,
            QStringLiteral("ni clavier virtuel, ni portail RemoteDesktop, ni XWayland : collage "
                           "impossible, utiliser le mode presse-papier")};
}

// Calls choosePaste() again rather than reading a stored choice, so both always agree for the same
// session.
bool chooseXWaylandTyping(const SessionInfo &session)
{
    // Only the virtual keyboard types with a keymap of its own; the portal
    // types on the user's layout, which XWayland shares.
    return session.isWayland() && choosePaste(session).backend == PasteBackend::VirtualKeyboard &&
           hasX11(session);
}

ClipboardChoice chooseClipboard(const SessionInfo &session)
{
    if (!session.isWayland()) {
        if (!hasX11(session))
            return {ClipboardBackend::Unavailable, kNoDisplay};
        return {ClipboardBackend::Toolkit, QStringLiteral("session X11 : presse-papier X11")};
    }
    if (session.offers(kDataControl))
        return {ClipboardBackend::DataControl,
                QStringLiteral("le compositeur offre zwlr_data_control_v1")};
    if (hasX11(session))
        return {ClipboardBackend::XWayland,
                QStringLiteral("pas de data-control : presse-papier X11 par XWayland, que les "
                               "applications Wayland voient")};
    // A Wayland session with neither protocol nor XWayland still gets the toolkit clipboard rather
    // than Unavailable, and the reason warns that it needs the focus.
    return {ClipboardBackend::Toolkit,
            QStringLiteral("ni data-control ni XWayland : presse-papier Wayland du toolkit, "
                           "refusé sans le focus")};
}

// Copies each capability's choice into one struct. It keeps no state, so the same session always
// gives the same BackendChoice.
BackendChoice chooseBackends(const SessionInfo &session)
{
    BackendChoice choice;
    const HotkeyChoice hotkey = chooseHotkey(session);
    choice.hotkey = hotkey.backend;
    choice.hotkeyReason = hotkey.reason;
    choice.hotkeyFallbacks = hotkey.fallbacks;
    const PasteChoice paste = choosePaste(session);
    choice.paste = paste.backend;
    choice.pasteReason = paste.reason;
    choice.xwaylandTyping = chooseXWaylandTyping(session);
    const ClipboardChoice clipboard = chooseClipboard(session);
    choice.clipboard = clipboard.backend;
    choice.clipboardReason = clipboard.reason;
    choice.qtPlatform = chooseQtPlatform(session);
    const OverlayChoice overlay = chooseOverlay(session);
    choice.overlay = overlay.backend;
    choice.overlayReason = overlay.reason;
    choice.overlayUnmappedWhenHidden = overlay.unmappedWhenHidden;
    return choice;
}

// keys stays empty only when the paste is Unavailable, which changes the sentence. For example,
// Auto with XTest and the reason "session X11 : XTest" gives "Auto ici : presse-papier puis Ctrl+V
// par XTest (session X11 : XTest)".
QString outputPathNote(OutputMode mode, const BackendChoice &choice)
{
    QString keys;
    switch (choice.paste) {
    case PasteBackend::XTest:
        keys = QStringLiteral("XTest");
        break;
    case PasteBackend::VirtualKeyboard:
        keys = QStringLiteral("le clavier virtuel du compositeur");
        break;
    case PasteBackend::RemoteDesktopPortal:
        keys = QStringLiteral("le portail RemoteDesktop");
        break;
    case PasteBackend::Unavailable:
        break;
    }
    const QString why =
        choice.pasteReason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(choice.pasteReason);
    switch (mode) {
    case OutputMode::Auto:
    case OutputMode::PasteOnly: {
        const QString name =
            mode == OutputMode::Auto ? QStringLiteral("Auto ici") : QStringLiteral("Ici");
        if (keys.isEmpty())
            return name +
                   QStringLiteral(" : le texte reste dans le presse-papier, aucune touche "
                                  "ne peut être envoyée") +
                   why;
        return name + QStringLiteral(" : presse-papier puis Ctrl+V par ") + keys + why;
    }
    // Clipboard mode sends no key, so it ignores the back end and its reason.
    case OutputMode::Clipboard:
        return QStringLiteral("Le texte reste dans le presse-papier ; aucune touche n'est envoyée");
    case OutputMode::Type:
        if (keys.isEmpty())
            return QStringLiteral("Aucune touche ne peut être envoyée ici") + why;
        return QStringLiteral("Frappe touche par touche par ") + keys + why;
    }
    return {};
}

// m_choice and m_focus are built from m_info in the member initializers. This works only because
// m_info is declared first in the class, so reordering the fields would read it before it exists.
DesktopSession::DesktopSession(SessionInfo info, bool log)
    : m_info(std::move(info))
    , m_choice(chooseBackends(m_info))
    , m_focus(chooseFocusSource(readFocusFacts(m_info.isWayland())))
{
    if (log) {
        for (const QString &line : describe())
            vlog(QStringLiteral("Session: ") + line);
    }
}

// If open() returns null, the weak pointer stays empty and the next call tries to open it again.
std::shared_ptr<WaylandConnection> DesktopSession::wayland()
{
    // Shared by the back ends made here while they live; held by them only,
    // so it closes with them rather than at the program's exit.
    if (auto connection = m_wayland.lock())
        return connection;
    auto connection = WaylandConnection::open(m_info.waylandDisplay);
    m_wayland = connection;
    return connection;
}

QStringList DesktopSession::describe() const
{
    const auto orNone = [](const QString &value) {
        return value.isEmpty() ? QStringLiteral("(vide)") : value;
    };
    QStringList lines;
    // The type shows "inconnu" when the session is not Wayland and DISPLAY is empty.
    lines << QStringLiteral("type %1, bureau %2, WAYLAND_DISPLAY %3, DISPLAY %4")
                 .arg(m_info.isWayland()            ? QStringLiteral("wayland")
                      : m_info.x11Display.isEmpty() ? QStringLiteral("inconnu")
                                                    : QStringLiteral("x11"),
                      orNone(m_info.desktop), orNone(m_info.waylandDisplay),
                      orNone(m_info.x11Display));
    if (m_info.isWayland()) {
        QStringList offered;
        // Only the three interfaces the choosers use are listed. at() finds each one because
        // offers() was checked first.
        for (const QString &name : {kVirtualKeyboard, kDataControl, kLayerShell}) {
            if (m_info.offers(name))
                offered << QStringLiteral("%1 v%2").arg(name).arg(m_info.waylandGlobals.at(name));
        }
        lines << QStringLiteral("compositeur %1 ; protocoles utiles : %2")
                     .arg(m_info.waylandReachable ? QStringLiteral("joignable")
                                                  : QStringLiteral("injoignable"),
                          offered.isEmpty() ? QStringLiteral("aucun")
                                            : offered.join(QStringLiteral(", ")));
        // A version of 0 here means that portal interface is absent.
        lines << QStringLiteral("portail : RemoteDesktop v%1, Clipboard v%2, GlobalShortcuts v%3")
                     .arg(m_info.remoteDesktopPortalVersion)
                     .arg(m_info.clipboardPortalVersion)
                     .arg(m_info.globalShortcutsPortalVersion);
    }
    lines << QStringLiteral("raccourci : %1 (%2)")
                 .arg(backendName(m_choice.hotkey), m_choice.hotkeyReason);
    lines << QStringLiteral("collage : %1 (%2)")
                 .arg(backendName(m_choice.paste), m_choice.pasteReason);
    if (m_choice.xwaylandTyping)
        lines << QStringLiteral("frappe dans les fenêtres X11 : XTest sur XWayland (le clavier "
                                "virtuel n'y porte pas sa disposition)");
    lines << QStringLiteral("presse-papier : %1 (%2)")
                 .arg(backendName(m_choice.clipboard), m_choice.clipboardReason);
    lines << QStringLiteral("overlay : %1 (%2)")
                 .arg(backendName(m_choice.overlay), m_choice.overlayReason);
    lines << QStringLiteral("fenêtres : plateforme Qt %1").arg(m_choice.qtPlatform);
    lines << QStringLiteral("application au premier plan : %1 (%2)")
                 .arg(focusSourceName(m_focus.kind), m_focus.reason);
    return lines;
}

} // namespace vesper
