#pragma once

// The real portal frontend (xdg-desktop-portal) on a private session bus, with
// a GlobalShortcuts backend in the test process standing in for the desktop:
// it binds the shortcuts it is asked for (or refuses), and the test makes it
// emit Activated, Deactivated and a session's Closed as a desktop does.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <cstdint>
#include <memory>

namespace vesper::test {

struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

/// The desktop's side of the GlobalShortcuts portal, as the frontend calls it.
/// Like a desktop, it keeps the shortcuts it bound (`held`) across sessions,
/// so one backend plays several launches of the application.
class ShortcutsBackend : public QDBusVirtualObject
{
public:
    /// What BindShortcuts answers: 0 bound, 1 refused by the user.
    std::uint32_t bindResponse = 0;
    /// KDE 5.27: CreateSession binds the shortcuts of its "shortcuts"
    /// option, and BindShortcuts answers success with no shortcut (it opens
    /// the desktop's settings page instead, counted in `settingsOpened`).
    bool kde527 = false;
    int settingsOpened = 0;
    /// The shortcuts the desktop holds for the application, with their
    /// "trigger_description"; ListShortcuts answers them.
    QList<PortalShortcut> held;
    /// BindShortcuts waits for ShortcutsPortal::answerHeldBind() (the user
    /// has not answered the desktop's dialog yet).
    bool holdBind = false;
    QDBusMessage heldBind; ///< the answer kept back
    /// The trigger the desktop says it bound.
    QString boundTrigger = QStringLiteral("Meta+Alt+Space");
    QStringList calls;                ///< method names, in order
    QStringList sessions;             ///< session handles created
    QStringList appIds;               ///< the application id the frontend gave each CreateSession
    QList<QVariantMap> createOptions; ///< each CreateSession's options
    QList<PortalShortcut> offered;    ///< the shortcuts of the last CreateSession's options
    QList<PortalShortcut> asked;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
};

class ShortcutsPortal
{
public:
    ShortcutsPortal();
    ~ShortcutsPortal();

    /// Whether xdg-desktop-portal and dbus-daemon are installed.
    static bool isAvailable();
    /// Starts the bus, the backend and the frontend; false with errorString().
    bool start();
    QString errorString() const { return m_error; }
    /// The private bus's address, for DBUS_SESSION_BUS_ADDRESS.
    QString address() const { return m_address; }
    /// A client connection to the private bus.
    QDBusConnection client() const;

    /// The desktop emits Activated / Deactivated for `id` in the last session.
    bool activate(const QString &id);
    bool deactivate(const QString &id);
    /// The user binds `trigger` to `id` in the desktop's settings: the
    /// desktop emits ShortcutsChanged for the last session.
    bool rebind(const QString &id, const QString &trigger);
    /// The user answers the held binding dialog (bindResponse).
    bool answerHeldBind();
    /// The desktop closes session `handle`.
    bool closeSession(const QString &handle);

    ShortcutsBackend backend;

private:
    bool emitSignal(const QString &path, const QString &interface, const QString &name,
                    const QVariantList &args);
    bool fail(const QString &message);

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_frontend;
    QString m_address;
    QString m_error;
    bool m_backendConnected = false;
    bool m_clientConnected = false;
};

} // namespace vesper::test
