// The permissions card's rows: what the dictation needs on each desktop —
// the microphone on the sound server, the way keys reach the focused
// application, the hotkey — with the state each is in, as the desktop's own
// probe reports it from what the back ends in use say.
#include "desktop/desktoppermissionprobe.h"
#include "desktop/remotedesktopneeds.h"
#include "store/permissionsmanager.h"
#include "ui/settings/permissionssectionmodel.h"

#include <gtest/gtest.h>

#include <QVariantMap>

namespace vesper {
namespace {

/// The desktop's probe, but for the microphone, which the test decides.
class DesktopWithMicrophone : public PermissionProbe
{
public:
    // Takes ownership of the desktop probe and forwards the keyboard, input-control and shortcut
    // questions to it. Only the microphone answer is fixed by the test, so no real sound server is
    // needed.
    DesktopWithMicrophone(std::unique_ptr<DesktopPermissionProbe> desktop, bool microphone)
        : m_desktop(std::move(desktop))
        , m_microphone(microphone)
    {
    }
    // Whatever the case says, so the microphone row's state comes from the table and not from the
    // machine running the test.
    bool microphoneAvailable() override { return m_microphone; }
    // Returns the same text whether or not the microphone is there. The "sway without a
    // microphone" case expects this text inside its microphone row's detail.
    QString microphoneProblem() override
    {
        return QStringLiteral("aucune source d'enregistrement");
    }
    // Forwarded, so the paste row reflects the session, back ends and paste access given to the
    // wrapped probe.
    bool inputControlAvailable() override { return m_desktop->inputControlAvailable(); }
    QString inputControlProblem() override { return m_desktop->inputControlProblem(); }
    // The optional is passed through unchanged, including when the desktop probe has no status to
    // give.
    std::optional<PermissionStatus> keyboardStatus() override
    {
        return m_desktop->keyboardStatus();
    }
    std::optional<PermissionStatus> shortcutStatus() override
    {
        return m_desktop->shortcutStatus();
    }

private:
    std::unique_ptr<DesktopPermissionProbe> m_desktop;
    bool m_microphone;
};

// Builds a reachable Wayland session for the named desktop. Each listed global is recorded with
// version 1, and the RemoteDesktop portal is set to the given version. The sway case passes 0.
SessionInfo wayland(const char *desktop, std::initializer_list<const char *> globals,
                    std::uint32_t remoteDesktop)
{
    SessionInfo info;
    info.sessionType = QStringLiteral("wayland");
    info.desktop = QLatin1String(desktop);
    info.waylandDisplay = QStringLiteral("wayland-0");
    // An X display is set too, so the session offers one alongside Wayland.
    info.x11Display = QStringLiteral(":0");
    info.waylandReachable = true;
    for (const char *global : globals)
        info.waylandGlobals[QLatin1String(global)] = 1;
    info.remoteDesktopPortalVersion = remoteDesktop;
    return info;
}

// Expected content of one card row. An empty detailHas asks nothing, because QString::contains
// with an empty string is always true.
struct Row {
    const char *state;
    const char *label;
    const char *detailHas; ///< part of the detail; "" for none asked
};

// One desktop situation: the session, the microphone answer, the hotkey back end, the paste access
// state and whether PipeWire is found. It then gives the three rows expected, in order, plus the
// link text and whether the card counts as complete.
struct CardCase {
    const char *name;
    SessionInfo session;
    bool microphone;
    HotkeyBackend hotkey;
    KeyboardAccess paste;
    bool pipeWire;
    Row micro, keyboard, shortcut;
    const char *link;
    bool complete; ///< nothing missing: no "Permissions manquantes"
};

} // namespace

// Each case builds a real DesktopPermissionProbe, wraps it and runs a full check. It then reads
// the card model's rows and compares each row's key, name, state, label and detail, followed by
// the link text and allGranted.
TEST(PermissionsCard, RowsSayWhatExistsHereAndItsState)
{
    // GNOME with no Wayland globals and portal version 1. KDE adds data control. Sway has the
    // virtual keyboard and data control but passes portal version 0.
    const SessionInfo gnome = wayland("GNOME", {}, 1);
    const SessionInfo kde = wayland("KDE", {"zwlr_data_control_manager_v1"}, 1);
    const SessionInfo sway =
        wayland("sway", {"zwp_virtual_keyboard_manager_v1", "zwlr_data_control_manager_v1"}, 0);
    // Link text expected whenever the microphone is present. In the case without a microphone, the
    // sound settings link is expected instead.
    const char *help = "Aide : collage et raccourci";
    const CardCase cases[] = {
        {"gnome before the first paste",
         gnome,
         true,
         HotkeyBackend::InputDevices,
         KeyboardAccess::NotAsked,
         true,
         {"granted", "joignable", ""},
         {"pending", "demandé au premier collage", "cochez « Autoriser l'interaction à distance »"},
         {"granted", "actif", "/dev/input"},
         help,
         true},
        {"gnome while asking",
         gnome,
         true,
         HotkeyBackend::InputDevices,
         KeyboardAccess::AwaitingConsent,
         true,
         {"granted", "joignable", ""},
         {"pending", "en attente de votre réponse", "Sans cette case"},
         {"granted", "actif", ""},
         help,
         false},
        {"gnome refused, box unticked or dialog closed",
         gnome,
         true,
         HotkeyBackend::InputDevices,
         KeyboardAccess::Refused,
         true,
         {"granted", "joignable", ""},
         {"missing", "refusé", "en cochant « Autoriser l'interaction à distance »"},
         {"granted", "actif", ""},
         help,
         false},
        {"gnome granted, no way to the hotkey",
         gnome,
         true,
         HotkeyBackend::XInput2XWaylandOnly,
         KeyboardAccess::Granted,
         true,
         {"granted", "joignable", ""},
         {"granted", "accordé", "portail RemoteDesktop"},
         {"missing", "partiel", "fenêtres XWayland"},
         help,
         false},
        {"kde without pipewire",
         kde,
         true,
         HotkeyBackend::GlobalShortcutsPortal,
         KeyboardAccess::Unavailable,
         false,
         {"granted", "joignable", ""},
         {"missing", "indisponible", kPipeWireMissing},
         {"granted", "actif", "GlobalShortcuts"},
         help,
         false},
        {"sway without a microphone",
         sway,
         false,
         HotkeyBackend::Unavailable,
         KeyboardAccess::Granted,
         true,
         {"missing", "absent", "aucune source d'enregistrement"},
         {"granted", "disponible", "clavier virtuel"},
         {"missing", "indisponible", "vesper press"},
         "Ouvrir les réglages du son",
         false},
    };
    // Set for the whole loop so anything reading the session type from the environment agrees with
    // the sessions built above. It is removed after the loop.
    qputenv("XDG_SESSION_TYPE", "wayland");
    for (const CardCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The back ends come from chooseBackends on the same session, so each desktop gets the
        // back ends it would get in use.
        auto desktop = std::make_unique<DesktopPermissionProbe>(
            c.session, chooseBackends(c.session), InputDeviceCheck());
        // The hotkey back end, the paste access state and the PipeWire check are injected. No
        // device, portal or PipeWire is queried.
        desktop->setHotkeyBackend(c.hotkey);
        desktop->setPasteAccess(c.paste);
        desktop->setPipeWireCheck([pipeWire = c.pipeWire] { return pipeWire; });
        // The manager takes ownership of the wrapper, and through it the desktop probe.
        PermissionsManager permissions(
            std::make_unique<DesktopWithMicrophone>(std::move(desktop), c.microphone));
        // Runs before the card model is built, so the rows read already-checked states.
        permissions.checkAll();
        PermissionsSectionModel card(permissions);

        const QVariantList rows = card.rows();
        // Always three rows in this order: microphone, paste, hotkey. The table below relies on
        // the order.
        ASSERT_EQ(rows.size(), 3);
        // Pairs each row index with the key and French name it must carry and with the case's
        // expected row.
        const struct {
            const char *key;
            const char *name;
            const Row &expected;
        } shown[] = {{"mic", "Micro", c.micro},
                     {"keyboard", "Collage", c.keyboard},
                     {"shortcut", "Raccourci", c.shortcut}};
        for (int i = 0; i < 3; ++i) {
            const QVariantMap row = rows[i].toMap();
            const auto &want = shown[i];
            EXPECT_EQ(row.value(QStringLiteral("key")).toString(), QLatin1String(want.key));
            EXPECT_EQ(row.value(QStringLiteral("name")).toString(), QLatin1String(want.name));
            // On failure the row's detail is printed too; it usually says why the state differs.
            EXPECT_EQ(row.value(QStringLiteral("state")).toString(),
                      QLatin1String(want.expected.state))
                << want.key << ": " << row.value(QStringLiteral("detail")).toString().toStdString();
            EXPECT_EQ(row.value(QStringLiteral("label")).toString(),
                      QString::fromUtf8(want.expected.label))
                << want.key;
            EXPECT_TRUE(row.value(QStringLiteral("detail"))
                            .toString()
                            .contains(QString::fromUtf8(want.expected.detailHas)))
                << want.key << ": " << row.value(QStringLiteral("detail")).toString().toStdString();
        }
        EXPECT_EQ(card.settingsLinkText(), QString::fromUtf8(c.link));
        // Worked example: "gnome before the first paste" has the paste row pending yet expects
        // complete = true. "gnome while asking" is also pending but expects false. Not-yet-asked
        // access does not count as missing, while access awaiting an answer does.
        EXPECT_EQ(card.allGranted(), c.complete);
    }
    qunsetenv("XDG_SESSION_TYPE");
}

} // namespace vesper
