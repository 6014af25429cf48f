#pragma once

#include "output/keysynthesizer.h"

#include <QDBusConnection>

#include <chrono>
#include <functional>
#include <memory>

namespace vesper {

class WaylandConnection;

using namespace std::chrono_literals;

/// How long the desktop's consent dialog may wait on the user.
inline constexpr std::chrono::milliseconds kRemoteDesktopOpenTimeout = 60s;
/// A paste that finds the desktop asking the user for this long answers
/// AwaitingConsent instead of waiting for the answer: a session the desktop
/// restores without asking starts well within it.
inline constexpr std::chrono::milliseconds kConsentNoticeDelay = 500ms;

struct RemoteDesktopOptions {
    std::chrono::milliseconds consentTimeout = kRemoteDesktopOpenTimeout;
    std::chrono::milliseconds consentNoticeDelay = kConsentNoticeDelay;
    /// $XDG_CURRENT_DESKTOP as desktop/ read it: names the cause of a
    /// failure the desktop's portal is known for (KDE without PipeWire).
    QString desktop = QString();
    /// Whether PipeWire runs; empty: pipeWireRunning().
    std::function<bool()> pipeWireRunning = {};
};

/// The RemoteDesktop portal (GNOME, KDE Plasma) on `bus`: one session opened
/// at the first paste (or typing) that needs it and kept for the
/// application's life; the desktop asks the user's consent then, and
/// access() / accessChanged() follow the answer (NotAsked until then). Where
/// the portal offers it (version 2 and later) the permission is kept until
/// revoked, its restore token stored for the next launches. A paste while
/// the user has not answered gets AwaitingConsent at once; after a refusal,
/// or a grant without the keyboard (GNOME's "Allow remote interaction" left
/// unticked), it asks again at the next paste. A session the desktop closed
/// is opened again at the next paste. The keys are those of the user's
/// layout as the compositor gives it on `wayland` (may be null).
std::unique_ptr<KeySynthesizer>
makeRemoteDesktopKeySynthesizer(QDBusConnection bus, RemoteDesktopOptions options,
                                std::shared_ptr<WaylandConnection> wayland);

} // namespace vesper
