#pragma once

#include "core/observable.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace vesper {

using namespace std::chrono_literals;

/// How often the permission flags are read again.
inline constexpr std::chrono::milliseconds kPermissionPollInterval = 5s;

/// What the desktop allows, asked of the platform.
class PermissionProbe
{
public:
    virtual ~PermissionProbe() = default;
    /// The sound server answers and has a default input source.
    virtual bool microphoneAvailable() = 0;
    /// Speech recognition needs no authorisation on this platform.
    virtual bool speechRecognitionAllowed() { return true; }
    /// Global key monitoring and key synthesis are possible.
    virtual bool inputControlAvailable() = 0;
    /// When they are not: which of the hotkey and the paste is missing and
    /// how to fix it, in words for the user; empty when nothing is known.
    virtual QString inputControlProblem() { return {}; }
    /// Logs, on the caller's thread, why the microphone is missing.
    virtual QString microphoneProblem() = 0;
};

/// Three observable flags saying whether the dictation path can work: the
/// microphone, speech recognition and global input control. Polled every
/// 5 s; every assignment is published, also when unchanged.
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
    Observable<bool> hasSpeech{false};
    Observable<bool> hasAccess{false};

    bool allGranted() const { return hasMic.value() && hasSpeech.value() && hasAccess.value(); }
    /// While `hasAccess` is false: what is missing and the fix, as of the last check.
    QString accessProblem() const { return m_accessProblem; }

    void checkAll();
    /// checkAll(), then asks again for a missing microphone; opens nothing.
    void checkAllAndPrompt();
    void startPeriodicCheck();
    void stopPeriodicCheck();
    bool isPeriodicCheckRunning() const { return m_timer != nullptr; }
    void requestMic();
    void requestSpeech();

Q_SIGNALS:
    /// Emitted after every check or answered request.
    void changed();

private:
    std::unique_ptr<PermissionProbe> m_probe;
    std::chrono::milliseconds m_pollInterval;
    QString m_accessProblem;
    QTimer *m_timer = nullptr;
};

} // namespace vesper
