// The back ends a session gets: desktop/ chooses, this file makes them.
#include "app/backends.h"

#include "desktop/focuschoice.h"

#include "core/vesperlogger.h"
#include "hotkey/evdevhotkeysource.h"
#include "hotkey/fallbackhotkeysource.h"
#include "hotkey/portalhotkeysource.h"
#include "hotkey/x11hotkeysource.h"
#include "output/clipboardaccess.h"
#include "output/focus/focusedapplicationsource.h"
#include "output/keysynthesizer.h"
#include "output/portal/remotedesktopkeysynthesizer.h"
#include "store/settingsstore.h"
#include "ui/overlay/layershelloverlay.h"
#include "ui/overlay/overlaywindow.h"

#include <QDBusConnection>
#include <QObject>

#include <algorithm>
#include <vector>

namespace vesper {

DesktopSession &desktopSession()
{
    static DesktopSession session(readSession(&keyboardReadProblem), true);
    return session;
}

QString keyboardReadProblem()
{
    return EvdevKeyboards().problem();
}

std::unique_ptr<KeySynthesizer> makeKeySynthesizer(DesktopSession &session)
{
    switch (session.choice().paste) {
    case PasteBackend::XTest:
        return makeXTestKeySynthesizer();
    case PasteBackend::VirtualKeyboard:
        if (auto keys = makeVirtualKeyboardSynthesizer(session.wayland()))
            return keys;
        vlog(QStringLiteral("Session: clavier virtuel indisponible (pas de siège ?)"));
        return nullptr;
    case PasteBackend::RemoteDesktopPortal: {
        RemoteDesktopOptions options;
        options.desktop = session.info().desktop;
        return makeRemoteDesktopKeySynthesizer(QDBusConnection::sessionBus(), options,
                                               session.wayland());
    }
    case PasteBackend::Unavailable:
        break;
    }
    return nullptr;
}

std::unique_ptr<ClipboardAccess> makeClipboard(DesktopSession &session)
{
    if (session.choice().clipboard == ClipboardBackend::DataControl) {
        if (auto clipboard = makeDataControlClipboard(session.wayland()))
            return clipboard;
        vlog(QStringLiteral("Session: data-control indisponible, presse-papier du toolkit"));
    }
    return nullptr;
}

std::unique_ptr<HotkeyEventSource> makeHotkeySource(DesktopSession &session,
                                                    std::function<void(HotkeyBackend)> serving)
{
    const BackendChoice &choice = session.choice();
    if (choice.hotkey == HotkeyBackend::XInput2)
        return std::make_unique<X11HotkeySource>();
    if (!session.info().isWayland())
        return nullptr;
    std::vector<HotkeyBackend> order;
    if (choice.hotkey != HotkeyBackend::Unavailable)
        order.push_back(choice.hotkey);
    order.insert(order.end(), choice.hotkeyFallbacks.begin(), choice.hotkeyFallbacks.end());
    // The keyboards are tried whenever the setting is on at that moment: the
    // user may turn it on while Vesper runs.
    if (std::find(order.begin(), order.end(), HotkeyBackend::InputDevices) == order.end()) {
        const auto xwayland =
            std::find(order.begin(), order.end(), HotkeyBackend::XInput2XWaylandOnly);
        order.insert(xwayland, HotkeyBackend::InputDevices);
    }
    std::vector<FallbackHotkeySource::Candidate> candidates;
    std::vector<std::pair<QString, HotkeyBackend>> names;
    for (HotkeyBackend backend : order) {
        switch (backend) {
        case HotkeyBackend::GlobalShortcutsPortal:
            candidates.push_back({QStringLiteral("portail GlobalShortcuts"),
                                  [] {
                                      return std::make_unique<PortalHotkeySource>(
                                          QDBusConnection::sessionBus(), kPortalBindTimeout);
                                  },
                                  {}});
            break;
        case HotkeyBackend::InputDevices:
            candidates.push_back({QStringLiteral("lecture directe du clavier"),
                                  [] { return std::make_unique<EvdevHotkeySource>(); },
                                  [] { return SettingsStore::shared().readInputDevices(); }});
            break;
        case HotkeyBackend::XInput2:
        case HotkeyBackend::XInput2XWaylandOnly:
            candidates.push_back({QStringLiteral("XInput2 (fenêtres XWayland seulement)"),
                                  [] { return std::make_unique<X11HotkeySource>(); },
                                  {}});
            break;
        case HotkeyBackend::Unavailable:
            continue;
        }
        names.emplace_back(candidates.back().name, backend);
    }
    auto source = std::make_unique<FallbackHotkeySource>(std::move(candidates));
    QObject::connect(source.get(), &FallbackHotkeySource::activeChanged, source.get(),
                     [names, serving = std::move(serving)](const QString &name) {
                         HotkeyBackend backend = HotkeyBackend::Unavailable;
                         for (const auto &[candidate, which] : names) {
                             if (candidate == name)
                                 backend = which;
                         }
                         if (serving)
                             serving(backend);
                     });
    return source;
}

std::unique_ptr<KeySynthesizer> makeXWaylandKeys(DesktopSession &session)
{
    if (!session.choice().xwaylandTyping)
        return nullptr;
    return makeXTestKeySynthesizer();
}

std::unique_ptr<FocusedApplicationSource> makeFocusSource(const FocusChoice &choice)
{
    // The window manager or compositor names the window; the accessibility
    // bus reads its focused field.
    const auto withFields = [](std::unique_ptr<FocusedApplicationSource> window) {
        return makeCombinedFocusSource(std::move(window),
                                       makeAccessibilityFocusSource(QDBusConnection::sessionBus()));
    };
    switch (choice.kind) {
    case FocusSourceKind::X11ActiveWindow:
        return withFields(makeX11FocusSource());
    case FocusSourceKind::I3Ipc:
        return withFields(makeI3FocusSource(choice.socketPath));
    case FocusSourceKind::Hyprland:
        return withFields(makeHyprlandFocusSource(choice.socketPath));
    case FocusSourceKind::Accessibility:
        return makeAccessibilityFocusSource(QDBusConnection::sessionBus());
    }
    return nullptr;
}

std::unique_ptr<LayerShellOverlay> showOverlay(OverlayWindow &window, DesktopSession &session)
{
    const BackendChoice &choice = session.choice();
    if (choice.overlay == OverlayBackend::LayerShell) {
        if (auto surface = LayerShellOverlay::create(&window, session.wayland()))
            return surface;
        // No surface after all: the XWayland window, shown only while dictating.
        window.setUnmappedWhenHidden(true);
    } else {
        window.setUnmappedWhenHidden(choice.overlayUnmappedWhenHidden);
    }
    window.showOverlay();
    return nullptr;
}

} // namespace vesper
