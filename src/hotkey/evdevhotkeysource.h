#pragma once

#include "hotkey/hotkeyeventsource.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace vesper {

/// The keyboards a hotkey source reads, by small numbers that stay the same
/// while a keyboard is plugged in. Reports on the main thread.
class InputKeyboards
{
public:
    struct Events {
        /// A keyboard appeared; `held` are the key codes it holds already.
        std::function<void(int keyboard, const std::vector<int> &held)> added;
        /// A key went down or up (auto-repeat is not reported).
        std::function<void(int keyboard, int code, bool down)> key;
        /// A keyboard went away (unplugged or no longer readable).
        std::function<void(int keyboard)> removed;
    };

    virtual ~InputKeyboards() = default;
    /// Opens every keyboard there is and follows those plugged in later;
    /// `added` is called for each before this returns. False when none can be read.
    virtual bool open(Events events) = 0;
    /// Stops reading and following; no event afterwards.
    virtual void close() = 0;
    /// The keyboards being read.
    virtual int count() const = 0;
    /// Why no keyboard could be read, in words for the user; empty when some can.
    virtual QString problem() const = 0;
};

/// What the discovery of a folder of input devices found.
struct InputDeviceScan {
    bool folderExists = false;
    int eventNodes = 0;       ///< event* entries
    int permissionDenied = 0; ///< of those, refused by the permissions
    int keyboards = 0;        ///< readable devices with letter keys
};

/// The user's relation to the group that owns the input devices.
struct InputGroupMembership {
    bool groupExists = true;
    bool processHasGroup = false; ///< this session's processes have the group
    bool userListed = false;      ///< the user is in the group's member list (maybe since login)

    /// Read for the current process and user.
    static InputGroupMembership current();
};

/// The message the dictation card and the log show when no keyboard can be
/// read; empty when the scan found one.
QString inputDeviceProblem(const InputDeviceScan &scan, const InputGroupMembership &group,
                           const QString &folder);

/// The keyboards under a device folder (/dev/input), through libevdev:
/// devices with key events and letter keys. The folder is watched, and a
/// keyboard plugged in later is opened (again a little later when the device
/// manager had not yet given it its permissions); one that goes away is
/// dropped without disturbing the others. Nothing is grabbed: every key still
/// reaches the desktop.
class EvdevKeyboards : public InputKeyboards
{
public:
    explicit EvdevKeyboards(QString folder = QStringLiteral("/dev/input"));
    ~EvdevKeyboards() override;

    bool open(Events events) override;
    void close() override;
    int count() const override;
    QString problem() const override;

    /// Lists the folder and opens what is new; the scan's counts for the whole folder.
    InputDeviceScan rescan();

private:
    struct Device;
    void readDevice(int keyboard);
    void removeDevice(int keyboard);
    void scheduleRescan();

    QString m_folder;
    Events m_events;
    bool m_open = false;
    int m_nextId = 1;
    std::map<int, std::unique_ptr<Device>> m_devices;
    InputDeviceScan m_lastScan;
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

/// Push-to-talk from the input devices, for Wayland sessions where the
/// desktop gives no other way to see a modifier-only chord. The chord is the
/// same as on X11, by key position (so AltGr counts as right Alt). Every key
/// is seen, passwords included, which is why it is only used when the user
/// turns it on. "Disabled" means that no keyboard is left.
class EvdevHotkeySource : public HotkeyEventSource
{
public:
    explicit EvdevHotkeySource(
        std::unique_ptr<InputKeyboards> keyboards = std::make_unique<EvdevKeyboards>());
    ~EvdevHotkeySource() override;

    bool start(const HotkeyChord &chord, Callbacks callbacks) override;
    void stop() override;
    bool isEnabled() override;
    bool enable() override;
    QString listenerName() const override
    {
        return QStringLiteral("lecteur des claviers (/dev/input)");
    }

    /// Why the source cannot start, for the user; empty when it can.
    QString problem() const { return m_keyboards->problem(); }

private:
    bool openKeyboards();
    void report();

    std::unique_ptr<InputKeyboards> m_keyboards;
    QObject m_context; ///< for calls posted to the event loop
    Callbacks m_callbacks;
    ChordTracker m_tracker;
    bool m_started = false;
    bool m_opened = false;
    bool m_opening = false;
    bool m_lossReported = false;
    bool m_lastReported = false;
};

} // namespace vesper
