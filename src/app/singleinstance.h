#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vesper {

/// How long a second start or a control command keeps trying to reach the
/// running instance and waits for its answer (it answers from its main
/// thread, which may be busy a moment, for example opening a window).
inline constexpr std::chrono::milliseconds kInstanceConnectTimeout{15000};

/// Keeps Vesper to one running copy per user, and carries commands from later
/// starts (or other tools of this user) to the running one.
///
/// The running instance holds a lock file and listens on a local socket, both
/// in the user's runtime folder ($XDG_RUNTIME_DIR, owner-only); the socket
/// itself is owner-only and a connection from another user is closed unread.
/// A lock left by a process that has died is taken over.
///
/// Protocol, one exchange per connection, UTF-8 lines ending in "\n":
///   client:  <command>[ <argument>...]      e.g. "show", later "press", "toggle"
///   server:  "ok" | "error <text>"
/// An unknown command gets "error unknown command". Handlers run on the main
/// thread.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    /// Returns nothing on success, else the error text sent back.
    using Handler = std::function<std::optional<QString>(const QStringList &arguments)>;

    /// Uses `runtimeDir`, or the user's runtime folder when empty.
    explicit SingleInstance(const QString &runtimeDir = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    /// Takes the lock and starts listening: true when this process is now
    /// the running instance, false when another one runs.
    bool acquire();
    bool isPrimary() const { return m_server.isListening(); }

    /// What `command` does in the running instance.
    void registerCommand(const QString &command, Handler handler);

    /// Sends one command line to the running instance and waits for its
    /// answer: nothing when it answered "ok", else what went wrong. With no
    /// instance at all (nobody alive holds the lock) it says so at once; an
    /// instance that holds the lock but does not listen yet is still starting
    /// and is waited for until `timeout`.
    std::optional<QString> send(const QString &commandLine,
                                std::chrono::milliseconds timeout = kInstanceConnectTimeout) const;

    /// A live process holds the lock (it runs, or is starting).
    bool lockHeld() const;

    QString socketPath() const { return m_dir + QStringLiteral("/vesper.socket"); }
    QString lockPath() const { return m_dir + QStringLiteral("/vesper.lock"); }

    /// Longest accepted command line, in bytes.
    static constexpr qint64 kMaxLineLength = 4096;

private:
    void onNewConnection();
    QByteArray answer(const QByteArray &line);

    QString m_dir;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    std::map<QString, Handler> m_handlers;
};

} // namespace vesper
