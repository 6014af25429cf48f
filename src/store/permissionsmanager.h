#pragma once

#include "core/observable.h"

#include <QObject>
#include <QTimer>

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace vesper {

using namespace std::chrono_literals;

/// How often the permission flags are read again.
inline constexpr std::chrono::milliseconds kPermissionPollInterval = 5s;

/// Where one thing the dictation needs from the desktop stands.
enum class PermissionState {
    Granted, ///< it works now
    Pending, ///< the desktop asks the user at the first use, or is asking now
    Missing, ///< it does not work; the detail says why and what to do
};

/// One thing the dictation needs (the microphone, the keys, the hotkey) as
/// the permissions card shows it.
struct PermissionStatus {
    PermissionState state = PermissionState::Missing;
    /// The state in a few words: "joignable", "demandé au premier collage".
    QString label;
    /// What serves it, or what is missing and the fix; may be empty.
    QString detail;
    friend bool operator==(const PermissionStatus &, const PermissionStatus &) = default;
};

/// What the desktop allows, asked of the platform.
class PermissionProbe
{
public:
    virtual ~PermissionProbe() = default;
    /// The sound server answers and has a default input source.
    virtual bool microphoneAvailable() = 0;
    /// Global key monitoring and key synthesis are possible.
    virtual bool inputControlAvailable() = 0;
    /// When they are not: which of the hotkey and the paste is missing and
    /// how to fix it, in words for the user; empty when nothing is known.
    virtual QString inputControlProblem() { return {}; }
    /// Logs, on the caller's thread, why the microphone is missing.
    virtual QString microphoneProblem() = 0;

    /// The microphone on the sound server; by default from the two above.
    virtual PermissionStatus microphoneStatus();
    /// The way keys reach the focused application, and the hotkey; asked
    /// after inputControlAvailable(). nullopt: both as that one says.
    virtual std::optional<PermissionStatus> keyboardStatus() { return std::nullopt; }
    virtual std::optional<PermissionStatus> shortcutStatus() { return std::nullopt; }
};

/// Observable flags saying whether the dictation path can work — the
/// microphone and the keyboard (hotkey and paste) — and the state of each of
/// the three things behind them. Polled every 5 s; every assignment is
/// published, also when unchanged.
class PermissionsManager : public QObject
{
    Q_OBJECT

public:
    /// Over `probe` (the desktop's one in the application).
    explicit PermissionsManager(std::unique_ptr<PermissionProbe> probe,
                                std::chrono::milliseconds pollInterval = kPermissionPollInterval,
                                QObject *parent = nullptr);
    ~PermissionsManager() override;

    Observable<bool> hasMic{false};
    Observable<bool> hasAccess{false};

    bool allGranted() const { return hasMic.value() && hasAccess.value(); }
    /// While `hasAccess` is false: what is missing and the fix, as of the last check.
    QString accessProblem() const { return m_accessProblem; }
    /// As of the last check: the microphone, the keys, the hotkey.
    const PermissionStatus &microphone() const { return m_microphone; }
    const PermissionStatus &keyboard() const { return m_keyboard; }
    const PermissionStatus &shortcut() const { return m_shortcut; }

    void checkAll();
    /// checkAll(), then asks again for a missing microphone; opens nothing.
    void checkAllAndPrompt();
    void startPeriodicCheck();
    void stopPeriodicCheck();
    bool isPeriodicCheckRunning() const { return m_timer != nullptr; }
    void requestMic();

Q_SIGNALS:
    /// Emitted after every check or answered request.
    void changed();

private:
    std::unique_ptr<PermissionProbe> m_probe;
    std::chrono::milliseconds m_pollInterval;
    QString m_accessProblem;
    PermissionStatus m_microphone;
    PermissionStatus m_keyboard;
    PermissionStatus m_shortcut;
    QTimer *m_timer = nullptr;
};

} // namespace vesper
