/*
 * Builds the French sentence that tells the user how to start a dictation, chosen by the hotkey
 * back end serving the session; the control-commands text is shared between the XWayland-only case
 * and the case with no hotkey.
 */
#include "desktop/hotkeyguide.h"

namespace vesper {

QString controlCommandsGuide()
{
    return QStringLiteral(
        "lier des touches du compositeur aux commandes « vesper press » (appui) et "
        "« vesper release » (relâché), ou « vesper toggle » (voir le README, section Wayland)");
}

QString hotkeyGuide(HotkeyBackend serving, const QString &chordName)
{
    switch (serving) {
    case HotkeyBackend::XInput2:
    case HotkeyBackend::InputDevices:
        // XInput2 and InputDevices fall through to the same plain sentence; only the chord name is
        // filled in.
        return QStringLiteral("Maintenez %1 pendant que vous parlez.").arg(chordName);
    case HotkeyBackend::GlobalShortcutsPortal:
        return QStringLiteral("Maintenez %1 pendant que vous parlez (raccourci « Dictée "
                              "(maintenir) » du bureau, modifiable dans ses réglages).")
            .arg(chordName);
    // %2 receives the whole control-commands sentence, so the user also learns what to bind for
    // windows that are not XWayland.
    case HotkeyBackend::XInput2XWaylandOnly:
        return QStringLiteral("Maintenez %1 pendant que vous parlez, seulement quand une fenêtre "
                              "XWayland a le focus ; ailleurs, %2.")
            .arg(chordName, controlCommandsGuide());
    case HotkeyBackend::Unavailable:
        break;
    }
    // Unavailable, and any value outside the enumerators, end here with the control commands
    // alone.
    return QStringLiteral("Pas de raccourci dans cette session : %1.").arg(controlCommandsGuide());
}

} // namespace vesper
