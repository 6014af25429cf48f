// The back ends chosen for each kind of session, from what it offers.
#include "desktop/desktoppermissionprobe.h"
#include "desktop/desktopsession.h"
#include "desktop/remotedesktopneeds.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>

namespace vesper {
namespace {

// One row of the table: a session, the back end expected for each capability, the Qt platform
// plugin name and the overlay.
struct SessionCase {
    const char *name;
    SessionInfo session;
    PasteBackend paste;
    ClipboardBackend clipboard;
    HotkeyBackend hotkey;
    const char *qtPlatform;
    OverlayBackend overlay;
    // Only the two GNOME rows expect the overlay window to be unmapped while hidden.
    bool overlayUnmappedWhenHidden = false;
};

// Builds a reachable Wayland session: each listed global is advertised at version 1, remoteDesktop
// is the RemoteDesktop portal version (0 for none), and xwayland adds the X display :0.
SessionInfo wayland(const char *desktop, std::initializer_list<const char *> globals,
                    std::uint32_t remoteDesktop, bool xwayland)
{
    SessionInfo info;
    info.sessionType = QStringLiteral("wayland");
    info.desktop = QLatin1String(desktop);
    info.waylandDisplay = QStringLiteral("wayland-0");
    info.x11Display = xwayland ? QStringLiteral(":0") : QString();
    info.waylandReachable = true;
    for (const char *global : globals)
        info.waylandGlobals[QLatin1String(global)] = 1;
    info.remoteDesktopPortalVersion = remoteDesktop;
    return info;
}

SessionInfo x11()
{
    SessionInfo info;
    info.sessionType = QStringLiteral("x11");
    info.x11Display = QStringLiteral(":0");
    // A Wayland socket left in the environment does not make it Wayland.
    info.waylandDisplay = QStringLiteral("wayland-0");
    return info;
}

// A wlroots session whose session type is unset and which has no XWayland; its Wayland display and
// globals alone must lead to the Wayland back ends.
SessionInfo unsetTypeWithWaylandDisplay()
{
    SessionInfo info = wayland(
        "sway",
        {"zwp_virtual_keyboard_manager_v1", "zwlr_data_control_manager_v1", "zwlr_layer_shell_v1"},
        0, false);
    info.sessionType.clear();
    return info;
}

class BackendChoiceTable : public ::testing::TestWithParam<SessionCase>
{
};

TEST_P(BackendChoiceTable, ChoosesForWhatTheSessionOffers)
{
    // The row is copied, and each capability's chooser is checked on its own before
    // chooseBackends.
    const SessionCase c = GetParam();
    // Each capability's own choice…
    EXPECT_EQ(backendName(choosePaste(c.session).backend), backendName(c.paste));
    EXPECT_EQ(backendName(chooseClipboard(c.session).backend), backendName(c.clipboard));
    EXPECT_EQ(backendName(chooseHotkey(c.session).backend), backendName(c.hotkey));
    EXPECT_EQ(chooseQtPlatform(c.session).toStdString(), c.qtPlatform);
    EXPECT_EQ(backendName(chooseOverlay(c.session).backend), backendName(c.overlay));
    // …and all of them together, with their reasons.
    const BackendChoice choice = chooseBackends(c.session);
    // The reason is printed on a mismatch, to show why another back end was chosen.
    EXPECT_EQ(backendName(choice.paste), backendName(c.paste)) << choice.pasteReason.toStdString();
    EXPECT_EQ(backendName(choice.clipboard), backendName(c.clipboard))
        << choice.clipboardReason.toStdString();
    EXPECT_EQ(backendName(choice.hotkey), backendName(c.hotkey));
    EXPECT_EQ(choice.qtPlatform.toStdString(), c.qtPlatform);
    EXPECT_EQ(backendName(choice.overlay), backendName(c.overlay))
        << choice.overlayReason.toStdString();
    EXPECT_EQ(choice.overlayUnmappedWhenHidden, c.overlayUnmappedWhenHidden);
    // Every capability must come with a reason, whichever back end was chosen, Unavailable
    // included.
    EXPECT_FALSE(choice.overlayReason.isEmpty());
    EXPECT_FALSE(choice.pasteReason.isEmpty());
    EXPECT_FALSE(choice.clipboardReason.isEmpty());
    EXPECT_FALSE(choice.hotkeyReason.isEmpty());
}

// The rows contrast pairs: sway with and without XWayland changes the hotkey and the Qt platform;
// GNOME with and without the portal moves the paste from the portal to XTest; GNOME lacks
// data-control, so its clipboard goes through XWayland.
INSTANTIATE_TEST_SUITE_P(
    Sessions, BackendChoiceTable,
    ::testing::Values(
        SessionCase{"x11", x11(), PasteBackend::XTest, ClipboardBackend::Toolkit,
                    HotkeyBackend::XInput2, "xcb", OverlayBackend::X11Window},
        SessionCase{"sway",
                    wayland("sway",
                            {"zwp_virtual_keyboard_manager_v1", "zwlr_data_control_manager_v1",
                             "zwlr_layer_shell_v1"},
                            0, true),
                    PasteBackend::VirtualKeyboard, ClipboardBackend::DataControl,
                    HotkeyBackend::XInput2XWaylandOnly, "xcb", OverlayBackend::LayerShell},
        SessionCase{"sway_without_xwayland", unsetTypeWithWaylandDisplay(),
                    PasteBackend::VirtualKeyboard, ClipboardBackend::DataControl,
                    HotkeyBackend::Unavailable, "wayland", OverlayBackend::LayerShell},
        SessionCase{
            "kde", wayland("KDE", {"zwlr_data_control_manager_v1", "zwlr_layer_shell_v1"}, 2, true),
            PasteBackend::RemoteDesktopPortal, ClipboardBackend::DataControl,
            HotkeyBackend::XInput2XWaylandOnly, "xcb", OverlayBackend::LayerShell},
        SessionCase{"gnome", wayland("GNOME", {}, 2, true), PasteBackend::RemoteDesktopPortal,
                    ClipboardBackend::XWayland, HotkeyBackend::XInput2XWaylandOnly, "xcb",
                    OverlayBackend::X11Window, true},
        SessionCase{"gnome_without_portal", wayland("GNOME", {}, 0, true), PasteBackend::XTest,
                    ClipboardBackend::XWayland, HotkeyBackend::XInput2XWaylandOnly, "xcb",
                    OverlayBackend::X11Window, true},
        SessionCase{"bare_wayland", wayland("weston", {}, 0, false), PasteBackend::Unavailable,
                    ClipboardBackend::Toolkit, HotkeyBackend::Unavailable, "wayland",
                    OverlayBackend::Unavailable}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HotkeyChoice, PortalThenInputDevicesThenXWayland)
{
    // Sets the GlobalShortcuts portal version, whether reading input devices is allowed, and the
    // problem found with them (empty when none).
    const auto withHotkeys = [](SessionInfo info, std::uint32_t shortcuts, bool readDevices,
                                const char *problem) {
        info.globalShortcutsPortalVersion = shortcuts;
        info.readInputDevices = readDevices;
        info.inputDeviceProblem = QString::fromUtf8(problem);
        return info;
    };
    const SessionInfo kde = wayland("KDE", {"zwlr_data_control_manager_v1"}, 2, true);
    const SessionInfo sway = unsetTypeWithWaylandDisplay();
    struct Case {
        const char *name;
        SessionInfo session;
        std::vector<HotkeyBackend> order; ///< chosen, then the fallbacks
        const char *reasonHas;
    };
    // The portal comes first when offered, the device reader next when allowed and free of
    // problems, XWayland last; X11 uses XInput2 whatever the portal or the reader offer.
    const Case cases[] = {
        {"kde",
         withHotkeys(kde, 1, false, ""),
         {HotkeyBackend::GlobalShortcutsPortal, HotkeyBackend::XInput2XWaylandOnly},
         "portail GlobalShortcuts v1"},
        {"kde with the reader on",
         withHotkeys(kde, 1, true, ""),
         {HotkeyBackend::GlobalShortcutsPortal, HotkeyBackend::InputDevices,
          HotkeyBackend::XInput2XWaylandOnly},
         "sinon evdev"},
        {"sway with the reader on",
         withHotkeys(sway, 0, true, ""),
         {HotkeyBackend::InputDevices},
         "/dev/input"},
        {"sway, reader on but not in the group",
         withHotkeys(sway, 0, true, "pas dans le groupe « input »"),
         {HotkeyBackend::Unavailable},
         "pas dans le groupe « input »"},
        {"sway, reader off",
         withHotkeys(sway, 0, false, ""),
         {HotkeyBackend::Unavailable},
         "vesper press"},
        {"gnome 43: no portal shortcut",
         withHotkeys(wayland("GNOME", {}, 2, true), 0, false, ""),
         {HotkeyBackend::XInput2XWaylandOnly},
         "vesper press"},
        {"x11 ignores both", withHotkeys(x11(), 1, true, ""), {HotkeyBackend::XInput2}, "X11"},
    };
    for (const Case &c : cases) {
        const BackendChoice choice = chooseBackends(c.session);
        // The chosen back end followed by its fallbacks, in the order chooseBackends tries them.
        std::vector<HotkeyBackend> order{choice.hotkey};
        order.insert(order.end(), choice.hotkeyFallbacks.begin(), choice.hotkeyFallbacks.end());
        EXPECT_EQ(order, c.order) << c.name;
        // Each reason must name the path taken or, for Unavailable, the way around it.
        EXPECT_TRUE(choice.hotkeyReason.contains(QString::fromUtf8(c.reasonHas)))
            << c.name << ": " << choice.hotkeyReason.toStdString();
    }
}

// The probe is built with empty settings, so the device reader is off.
DesktopPermissionProbe probeFor(const SessionInfo &session)
{
    return DesktopPermissionProbe(session, chooseBackends(session), {});
}

TEST(DesktopPermissionProbe, NamesWhatKeepsTheHotkeyOrThePasteFromWorking)
{
    // sway without a shortcut portal, the reader off (the test's settings are empty).
    DesktopPermissionProbe sway = probeFor(unsetTypeWithWaylandDisplay());
    EXPECT_TRUE(sway.hotkeyProblem().contains(QStringLiteral("Lire le clavier directement")))
        << sway.hotkeyProblem().toStdString();
    EXPECT_TRUE(sway.hotkeyProblem().contains(QStringLiteral("vesper press")));
    EXPECT_TRUE(sway.pasteProblem().isEmpty()); // the virtual keyboard
    sway.setHotkeyBackend(HotkeyBackend::XInput2XWaylandOnly);
    EXPECT_FALSE(sway.hotkeyProblem().isEmpty()) << "XWayland windows only is not a hotkey";
    sway.noteControlCommand(); // the compositor runs `vesper press`: that is the hotkey
    EXPECT_TRUE(sway.hotkeyProblem().isEmpty());

    // The hotkey problem names the portal until the portal back end is set; a probe follows the
    // back end actually in use, not only the choice.
    SessionInfo kde = wayland("KDE", {"zwlr_data_control_manager_v1"}, 0, true);
    kde.globalShortcutsPortalVersion = 1;
    DesktopPermissionProbe plasma = probeFor(kde);
    EXPECT_TRUE(plasma.hotkeyProblem().contains(QStringLiteral("portail")));
    plasma.setHotkeyBackend(HotkeyBackend::GlobalShortcutsPortal);
    EXPECT_TRUE(plasma.hotkeyProblem().isEmpty());

    // A bare compositor can send no key, so the paste problem points to clipboard mode; on X11
    // neither problem is reported.
    DesktopPermissionProbe bare = probeFor(wayland("weston", {}, 0, false));
    EXPECT_TRUE(bare.pasteProblem().contains(QStringLiteral("mode presse-papier")));
    DesktopPermissionProbe x = probeFor(x11());
    EXPECT_TRUE(x.hotkeyProblem().isEmpty());
    EXPECT_TRUE(x.pasteProblem().isEmpty());
}

// The paste through the desktop's consent: missing until the user grants it,
// whatever happened instead.
TEST(DesktopPermissionProbe, ThePasteFollowsWhatItsBackEndReports)
{
    SessionInfo gnome = wayland("GNOME", {}, 1, true);
    gnome.sessionType = QStringLiteral("wayland");
    DesktopPermissionProbe probe = probeFor(gnome);
    // Before any paste access is reported, the portal paste has no problem.
    ASSERT_EQ(probe.pasteProblem().isEmpty(), true) << "nothing reported yet";
    const struct {
        KeyboardAccess access;
        const char *says; // empty: no problem
    } cases[] = {
        {KeyboardAccess::NotAsked, ""}, // asked at the first paste, not before
        {KeyboardAccess::AwaitingConsent, "Collage en attente"},
        {KeyboardAccess::Refused, "Collage refusé"},
        {KeyboardAccess::Unavailable, "Collage indisponible"},
        {KeyboardAccess::Granted, ""},
    };
    for (const auto &c : cases) {
        probe.setPasteAccess(c.access);
        const QString problem = probe.pasteProblem();
        // An empty expectation means no problem; otherwise only the message's start is checked.
        if (*c.says == 0)
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        else
            EXPECT_TRUE(problem.startsWith(QString::fromUtf8(c.says))) << problem.toStdString();
    }
    // GNOME's consent counts only with its box ticked: the words say so.
    probe.setPasteAccess(KeyboardAccess::Refused);
    EXPECT_TRUE(
        probe.pasteProblem().contains(QStringLiteral("« Autoriser l'interaction à distance »")))
        << probe.pasteProblem().toStdString();
}

// KDE's portal cannot open a session without PipeWire: the card, the tray
// and `vesper doctor` name that cause and the fix, not a consent never shown.
TEST(DesktopPermissionProbe, KdeWithoutPipeWireNamesTheCauseAndTheFix)
{
    // The PipeWire cause shows already in the choice's paste reason, before any session is tried.
    SessionInfo kde = wayland("KDE", {"zwlr_data_control_manager_v1"}, 1, true);
    kde.globalShortcutsPortalVersion = 1;
    kde.pipeWireMissing = true;
    EXPECT_TRUE(chooseBackends(kde).pasteReason.contains(QString::fromUtf8(kPipeWireMissing)))
        << chooseBackends(kde).pasteReason.toStdString();
    DesktopPermissionProbe probe = probeFor(kde);
    bool pipeWire = false;
    // The check reads pipeWire by reference, so flipping it below changes the next pasteProblem
    // without a new probe.
    probe.setPipeWireCheck([&] { return pipeWire; });
    probe.setPasteAccess(KeyboardAccess::Unavailable);
    const QString problem = probe.pasteProblem();
    EXPECT_TRUE(problem.startsWith(QStringLiteral("Collage indisponible : ") +
                                   QString::fromUtf8(kPipeWireMissing)))
        << problem.toStdString();
    EXPECT_TRUE(problem.contains(QStringLiteral("systemctl --user start pipewire")))
        << problem.toStdString();
    EXPECT_FALSE(problem.contains(QStringLiteral("accepter"))) << "no consent was ever asked";
    // The keyboard status carries the same text as the paste problem, marked Missing.
    const std::optional<PermissionStatus> keys = probe.keyboardStatus();
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->state, PermissionState::Missing);
    EXPECT_EQ(keys->detail, problem);

    // PipeWire started: the failure is the desktop's, without a known cause.
    pipeWire = true;
    EXPECT_FALSE(probe.pasteProblem().contains(QString::fromUtf8(kPipeWireMissing)));
}

TEST(RemoteDesktopNeeds, KnownCausesOfAFailedSession)
{
    const struct {
        const char *desktop;
        std::uint32_t code;
        bool pipeWire;
        bool named; // the PipeWire cause is given
    } cases[] = {
        {"KDE", 2, false, true},
        {"KDE", 2, true, false},
        {"KDE", 1, false, false},
        {"GNOME", 2, false, false},
        {"ubuntu:GNOME", 2, false, false},
        {"X-Custom:KDE", 2, false, true},
        {"", 2, false, false},
    };
    // The PipeWire cause is given only for a KDE entry anywhere in the desktop list, with code 2
    // and PipeWire not running; every other case gives an empty cause.
    for (const auto &c : cases) {
        const QString cause =
            remoteDesktopFailureCause(QString::fromUtf8(c.desktop), c.code, c.pipeWire);
        EXPECT_EQ(cause.startsWith(QString::fromUtf8(kPipeWireMissing)), c.named)
            << c.desktop << " " << c.code << " " << c.pipeWire << ": " << cause.toStdString();
        EXPECT_EQ(cause.isEmpty(), !c.named) << c.desktop;
    }
    // Desktop names are colon-separated lists, so ubuntu:GNOME counts as GNOME.
    EXPECT_TRUE(isGnomeDesktop(QStringLiteral("ubuntu:GNOME")));
    EXPECT_FALSE(isKdeDesktop(QStringLiteral("GNOME")));
    // The consent note says what GNOME's box means, and how long a grant lasts.
    EXPECT_TRUE(keyboardConsentNote(QStringLiteral("GNOME"), 1)
                    .contains(QStringLiteral("Autoriser l'interaction à distance")));
    EXPECT_TRUE(keyboardConsentNote(QStringLiteral("GNOME"), 1)
                    .contains(QStringLiteral("redemande au lancement suivant")));
    EXPECT_TRUE(keyboardConsentNote(QStringLiteral("KDE"), 2)
                    .contains(QStringLiteral("garder pour les suivantes")));
    EXPECT_FALSE(keyboardConsentNote(QStringLiteral("KDE"), 2)
                     .contains(QStringLiteral("Autoriser l'interaction à distance")));
}

// PipeWire is looked for on its socket: a file nobody listens on is not it.
TEST(RemoteDesktopNeeds, PipeWireRunsWhenItsSocketAnswers)
{
    // A temporary runtime dir, so the socket looked for is under the test's control.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // With both variables unset, only XDG_RUNTIME_DIR decides where the pipewire-0 socket is
    // looked for.
    qunsetenv("PIPEWIRE_REMOTE");
    qunsetenv("PIPEWIRE_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    EXPECT_FALSE(pipeWireRunning()) << "no socket";

    QLocalServer server;
    // A local server listening at the socket path stands for a running PipeWire.
    ASSERT_TRUE(server.listen(runtime.path() + QStringLiteral("/pipewire-0")));
    EXPECT_TRUE(pipeWireRunning());
    server.close();
    QFile stale(runtime.path() + QStringLiteral("/pipewire-0"));
    // A plain file at the same path, with nothing listening, must not count as PipeWire.
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly)); // a file left behind
    stale.close();
    EXPECT_FALSE(pipeWireRunning()) << "nobody listens";
    qputenv("XDG_RUNTIME_DIR", saved);
}

// The "Sortie" row's note: which way a dictation takes here, and why.
TEST(OutputPathNote, SaysWhichWayEachModeTakesOnThisDesktop)
{
    const BackendChoice onX11 = chooseBackends(x11());
    const BackendChoice onGnome = chooseBackends(wayland("GNOME", {}, 1, true));
    const BackendChoice bare = chooseBackends(wayland("weston", {}, 0, false));
    const struct {
        const char *name;
        OutputMode mode;
        // A reference to the choices built above, so each row shares them without copying.
        const BackendChoice &choice;
        const char *says;
    } cases[] = {
        {"x11 auto", OutputMode::Auto, onX11,
         "Auto ici : presse-papier puis Ctrl+V par XTest (session X11 : XTest)"},
        {"gnome auto", OutputMode::Auto, onGnome,
         "Auto ici : presse-papier puis Ctrl+V par le portail RemoteDesktop (pas de clavier "
         "virtuel"},
        {"gnome paste", OutputMode::PasteOnly, onGnome,
         "Ici : presse-papier puis Ctrl+V par le portail RemoteDesktop"},
        {"bare auto", OutputMode::Auto, bare,
         "Auto ici : le texte reste dans le presse-papier, aucune touche ne peut être envoyée (ni "
         "clavier virtuel"},
        {"x11 clipboard", OutputMode::Clipboard, onX11,
         "Le texte reste dans le presse-papier ; aucune touche n'est envoyée"},
        {"x11 type", OutputMode::Type, onX11,
         "Frappe touche par touche par XTest (session X11 : XTest)"},
        {"bare type", OutputMode::Type, bare, "Aucune touche ne peut être envoyée ici"},
    };
    for (const auto &c : cases) {
        const QString note = outputPathNote(c.mode, c.choice);
        // Only the note's start is checked; the rest of it says why the other paths were not
        // taken.
        EXPECT_TRUE(note.startsWith(QString::fromUtf8(c.says)))
            << c.name << ": " << note.toStdString();
    }
}

TEST(XWaylandTyping, OnlyWhereTheVirtualKeyboardTypesBesideAnXWaylandDisplay)
{
    // Globals of a wlroots compositor: a virtual keyboard and data-control, but no layer shell.
    const std::initializer_list<const char *> wlroots{"zwp_virtual_keyboard_manager_v1",
                                                      "zwlr_data_control_manager_v1"};
    struct Case {
        const char *name;
        SessionInfo session;
        bool xtest;
    };
    const Case cases[] = {
        {"sway with XWayland", wayland("sway", wlroots, 0, true), true},
        {"sway without XWayland", wayland("sway", wlroots, 0, false), false},
        // The portal types on the user's layout, which XWayland shares.
        {"kde", wayland("KDE", {"zwlr_data_control_manager_v1"}, 2, true), false},
        {"gnome", wayland("GNOME", {}, 2, true), false},
        {"x11", x11(), false},
    };
    for (const Case &c : cases) {
        // XTest over XWayland is chosen only beside the virtual keyboard with an X display; the
        // choice, the chooser and the description must agree.
        EXPECT_EQ(chooseXWaylandTyping(c.session), c.xtest) << c.name;
        EXPECT_EQ(chooseBackends(c.session).xwaylandTyping, c.xtest) << c.name;
        const QString text = DesktopSession(c.session, false).describe().join(QLatin1Char('\n'));
        EXPECT_EQ(text.contains(QStringLiteral("XTest sur XWayland")), c.xtest) << c.name;
    }
}

TEST(DesktopSession, DescribesTheChoiceItMade)
{
    const DesktopSession session(
        wayland("sway", {"zwp_virtual_keyboard_manager_v1", "zwlr_data_control_manager_v1"}, 0,
                false),
        false);
    // The description names each chosen back end, and the globals with the versions advertised.
    const QString text = session.describe().join(QLatin1Char('\n'));
    EXPECT_TRUE(text.contains(QStringLiteral("collage : virtual-keyboard"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("presse-papier : data-control")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("zwp_virtual_keyboard_manager_v1 v1")))
        << text.toStdString();
}

} // namespace
} // namespace vesper
