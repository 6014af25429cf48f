#pragma once

#include "output/keysynthesizer.h"

#include <QDBusConnection>

#include <chrono>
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
};

/// The RemoteDesktop portal (GNOME, KDE Plasma) on `bus`: one session opened
/// now and kept for the application's life; the desktop asks the user's
/// consent, and access() / accessChanged() follow the answer. A paste while
/// the user has not answered gets AwaitingConsent at once; after a refusal
/// it asks again. A session the desktop closed is opened again at the next
/// paste. The keys are those of the user's layout as the compositor gives it
/// on `wayland` (may be null).
std::unique_ptr<KeySynthesizer>
makeRemoteDesktopKeySynthesizer(QDBusConnection bus, RemoteDesktopOptions options,
                                std::shared_ptr<WaylandConnection> wayland);

} // namespace vesper
