#include "hotkey/evdevhotkeysource.h"

#include "core/vesperlogger.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QTimer>

#include <libevdev/libevdev.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vesper {

using namespace std::chrono_literals;

namespace {

/// After the folder changes, the device manager may still be setting a new
/// node's permissions: look again a few times.
constexpr auto kRescanDelay = 500ms;
constexpr int kRescanAttempts = 4;

const char kInputGroup[] = "input";

bool isKeyboard(libevdev *device)
{
    return libevdev_has_event_type(device, EV_KEY) &&
           libevdev_has_event_code(device, EV_KEY, KEY_A) &&
           libevdev_has_event_code(device, EV_KEY, KEY_Z) &&
           libevdev_has_event_code(device, EV_KEY, KEY_SPACE);
}

} // namespace

InputGroupMembership InputGroupMembership::current()
{
    InputGroupMembership membership;
    const group *input = getgrnam(kInputGroup);
    if (!input) {
        membership.groupExists = false;
        return membership;
    }
    const gid_t gid = input->gr_gid;
    membership.processHasGroup = getegid() == gid;
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int read = getgroups(count, groups.data());
        for (int i = 0; i < read; ++i)
            membership.processHasGroup = membership.processHasGroup || groups[i] == gid;
    }
    // The member list as it is now (a `usermod -aG` since login shows here first).
    input = getgrnam(kInputGroup);
    const passwd *user = getpwuid(getuid());
    if (input && user) {
        membership.userListed = user->pw_gid == gid;
        for (char **member = input->gr_mem; member && *member; ++member)
            membership.userListed =
                membership.userListed || std::strcmp(*member, user->pw_name) == 0;
    }
    return membership;
}

QString inputDeviceProblem(const InputDeviceScan &scan, const InputGroupMembership &group,
                           const QString &folder)
{
    if (scan.keyboards > 0)
        return {};
    if (!scan.folderExists || scan.eventNodes == 0)
        return QStringLiteral("Aucun périphérique d'entrée dans %1 : lecture directe du clavier "
                              "impossible sur ce système.")
            .arg(folder);
    if (scan.permissionDenied > 0) {
        if (!group.groupExists)
            return QStringLiteral("Aucun clavier lisible dans %1, et ce système n'a pas de "
                                  "groupe « input ».")
                .arg(folder);
        if (group.processHasGroup)
            return QStringLiteral(
                       "Les claviers de %1 restent illisibles pour le groupe « input » : "
                       "vérifiez les droits de ces fichiers.")
                .arg(folder);
        if (group.userListed)
            return QStringLiteral("Votre compte est dans le groupe « input », mais cette session "
                                  "ne l'a pas encore : fermez la session et rouvrez-la.");
        return QStringLiteral("Aucun clavier lisible : votre compte n'est pas dans le groupe "
                              "« input ». Pour le rejoindre : sudo usermod -aG input $USER, puis "
                              "fermez la session et rouvrez-la.");
    }
    return QStringLiteral("Aucun clavier lisible dans %1 : aucun périphérique n'a de touches de "
                          "lettres.")
        .arg(folder);
}

struct EvdevKeyboards::Device {
    QString path;
    int fd = -1;
    libevdev *evdev = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Device()
    {
        if (QSocketNotifier *n = notifier.release()) {
            // May be deleted from inside its own signal: let the event loop do it.
            n->setEnabled(false);
            n->deleteLater();
        }
        if (evdev)
            libevdev_free(evdev);
        if (fd >= 0)
            ::close(fd);
    }
};

struct EvdevKeyboards::Watch {
    QFileSystemWatcher watcher;
    QTimer retry;
    int attemptsLeft = 0;
};

EvdevKeyboards::EvdevKeyboards(QString folder)
    : m_folder(std::move(folder))
{
}

EvdevKeyboards::~EvdevKeyboards()
{
    close();
}

bool EvdevKeyboards::open(Events events)
{
    close();
    m_events = std::move(events);
    m_open = true;
    m_watch = std::make_unique<Watch>();
    m_watch->retry.setSingleShot(true);
    QObject::connect(&m_watch->retry, &QTimer::timeout, &m_watch->watcher, [this] {
        rescan();
        if (m_watch && --m_watch->attemptsLeft > 0)
            m_watch->retry.start(kRescanDelay);
    });
    if (QDir(m_folder).exists())
        m_watch->watcher.addPath(m_folder);
    QObject::connect(&m_watch->watcher, &QFileSystemWatcher::directoryChanged, &m_watch->watcher,
                     [this] { scheduleRescan(); });
    rescan();
    return !m_devices.empty();
}

void EvdevKeyboards::close()
{
    m_open = false;
    m_devices.clear();
    m_watch.reset();
    m_events = {};
}

int EvdevKeyboards::count() const
{
    return static_cast<int>(m_devices.size());
}

QString EvdevKeyboards::problem() const
{
    return inputDeviceProblem(m_lastScan, InputGroupMembership::current(), m_folder);
}

void EvdevKeyboards::scheduleRescan()
{
    if (!m_watch)
        return;
    rescan();
    m_watch->attemptsLeft = kRescanAttempts;
    m_watch->retry.start(kRescanDelay);
}

InputDeviceScan EvdevKeyboards::rescan()
{
    InputDeviceScan scan;
    QDir folder(m_folder);
    scan.folderExists = folder.exists();
    if (m_watch && scan.folderExists && m_watch->watcher.directories().isEmpty())
        m_watch->watcher.addPath(m_folder);
    const QStringList nodes =
        scan.folderExists ? folder.entryList({QStringLiteral("event*")}, QDir::System | QDir::Files)
                          : QStringList();
    scan.eventNodes = static_cast<int>(nodes.size());

    for (const QString &name : nodes) {
        const QString path = folder.filePath(name);
        bool known = false;
        for (const auto &[id, device] : m_devices)
            known = known || device->path == path;
        if (known) {
            ++scan.keyboards;
            continue;
        }
        const QByteArray native = QFile::encodeName(path);
        const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EACCES || errno == EPERM)
                ++scan.permissionDenied;
            continue;
        }
        auto device = std::make_unique<Device>();
        device->path = path;
        device->fd = fd;
        if (libevdev_new_from_fd(fd, &device->evdev) < 0) {
            device->evdev = nullptr;
            continue; // not an input device
        }
        if (!isKeyboard(device->evdev))
            continue;
        ++scan.keyboards;
        if (!m_open)
            continue;
        const int id = m_nextId++;
        std::vector<int> held;
        for (int code = 0; code <= KEY_MAX; ++code) {
            if (libevdev_has_event_code(device->evdev, EV_KEY, static_cast<unsigned>(code)) &&
                libevdev_get_event_value(device->evdev, EV_KEY, static_cast<unsigned>(code)) > 0)
                held.push_back(code);
        }
        device->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(device->notifier.get(), &QSocketNotifier::activated,
                         device->notifier.get(), [this, id] { readDevice(id); });
        vlog(QStringLiteral("Hotkey: clavier %1 (%2) lu")
                 .arg(path, QString::fromUtf8(libevdev_get_name(device->evdev))));
        m_devices.emplace(id, std::move(device));
        if (m_events.added)
            m_events.added(id, held);
    }
    m_lastScan = scan;
    return scan;
}

void EvdevKeyboards::readDevice(int keyboard)
{
    auto it = m_devices.find(keyboard);
    if (it == m_devices.end())
        return;
    libevdev *evdev = it->second->evdev;
    unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
    for (;;) {
        input_event event{};
        const int rc = libevdev_next_event(evdev, flags, &event);
        if (rc == LIBEVDEV_READ_STATUS_SYNC) {
            // Events were dropped: libevdev replays the difference to the
            // device's real state, as key events, until the sync is done.
            flags = LIBEVDEV_READ_FLAG_SYNC;
        } else if (rc == -EAGAIN) {
            if (flags == LIBEVDEV_READ_FLAG_SYNC) {
                flags = LIBEVDEV_READ_FLAG_NORMAL;
                continue;
            }
            return;
        } else if (rc != LIBEVDEV_READ_STATUS_SUCCESS) {
            // ENODEV: unplugged; anything else: no longer readable.
            removeDevice(keyboard);
            return;
        }
        if (event.type == EV_KEY && event.value != 2 && m_events.key) {
            const auto key = m_events.key; // a copy: the callback may close us
            key(keyboard, event.code, event.value != 0);
            if (!m_devices.contains(keyboard))
                return; // closed from the callback
        }
    }
}

void EvdevKeyboards::removeDevice(int keyboard)
{
    auto it = m_devices.find(keyboard);
    if (it == m_devices.end())
        return;
    vlog(QStringLiteral("Hotkey: clavier %1 retiré").arg(it->second->path));
    m_devices.erase(it);
    if (const auto removed = m_events.removed) // a copy: the callback may close us
        removed(keyboard);
}

EvdevHotkeySource::EvdevHotkeySource(std::unique_ptr<InputKeyboards> keyboards)
    : m_keyboards(std::move(keyboards))
{
}

EvdevHotkeySource::~EvdevHotkeySource()
{
    stop();
}

bool EvdevHotkeySource::start(const HotkeyChord &chord, Callbacks callbacks)
{
    stop();
    m_tracker = ChordTracker(chord);
    m_callbacks = std::move(callbacks);
    if (!openKeyboards()) {
        vlog(QStringLiteral("Hotkey: ") + m_keyboards->problem());
        m_callbacks = {};
        return false;
    }
    m_started = true;
    return true;
}

void EvdevHotkeySource::stop()
{
    m_started = false;
    if (m_opened)
        m_keyboards->close();
    m_opened = false;
    m_tracker.clear();
    m_callbacks = {};
}

bool EvdevHotkeySource::openKeyboards()
{
    if (m_opened)
        m_keyboards->close();
    m_tracker.clear();
    m_opening = true;
    m_opened = m_keyboards->open({
        [this](int keyboard, const std::vector<int> &held) {
            for (int code : held)
                m_tracker.feed(keyboard, code, true);
            if (!m_opening)
                report();
        },
        [this](int keyboard, int code, bool down) {
            m_tracker.feed(keyboard, code, down);
            report();
        },
        [this](int keyboard) {
            m_tracker.dropDevice(keyboard);
            report();
            if (m_keyboards->count() == 0 && !m_lossReported && m_started) {
                m_lossReported = true;
                vlog(QStringLiteral("Hotkey: plus aucun clavier lisible"));
                // Told from the event loop: the owner may open the keyboards
                // again, which must not happen inside their own report.
                QMetaObject::invokeMethod(
                    &m_context,
                    [this] {
                        if (m_started && m_lossReported && m_callbacks.disabled)
                            m_callbacks.disabled();
                    },
                    Qt::QueuedConnection);
            }
        },
    });
    m_opening = false;
    if (!m_opened) {
        m_keyboards->close();
        return false;
    }
    m_lossReported = false;
    // Keys held at this moment are the starting state.
    m_lastReported = m_tracker.held();
    return true;
}

void EvdevHotkeySource::report()
{
    const bool held = m_tracker.held();
    if (held == m_lastReported)
        return;
    m_lastReported = held;
    if (m_callbacks.chordChanged)
        m_callbacks.chordChanged(held);
}

bool EvdevHotkeySource::isEnabled()
{
    return m_started && m_opened && m_keyboards->count() > 0;
}

bool EvdevHotkeySource::enable()
{
    if (!m_started)
        return false;
    const bool wasHeld = m_lastReported;
    if (!openKeyboards())
        return false;
    // Keys that changed while nothing was read: report the state now.
    const bool now = m_lastReported;
    if (now != wasHeld && m_callbacks.chordChanged)
        m_callbacks.chordChanged(now);
    return true;
}

} // namespace vesper
