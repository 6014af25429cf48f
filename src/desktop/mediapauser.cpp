/*
 * Pauses the MPRIS players that are playing during a dictation and plays them again afterwards,
 * using only asynchronous session-bus calls. pause() opens a round: it lists the bus names, and
 * askStatus asks each player for its PlaybackStatus, sends Pause to those "Playing" and records
 * them in m_paused. resume() bumps the round so that answers still in flight are dropped, then
 * sends Play to each recorded player and empties the list. The round counter and m_pausing are the
 * state shared between the calls and their late callbacks.
 */
#include "desktop/mediapauser.h"

#include "core/vesperlogger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace vesper {

namespace {

const QString kPlayerPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kPlayerPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

void send(const QDBusConnection &bus, const QString &player, const QString &method)
{
    // Fire and forget: a player that does not answer changes nothing here.
    bus.asyncCall(QDBusMessage::createMethodCall(player, kPlayerPath, kPlayerInterface, method));
}

} // namespace

MediaPauser::MediaPauser(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

void MediaPauser::pause()
{
    // Without a connection nothing is asked and neither the round nor m_pausing changes.
    if (!m_bus.isConnected())
        return;
    // Each pause() gets a new round number; a second pause() before the first ListNames answer
    // makes that answer stale, so the players are asked only by the newer round.
    const quint64 round = ++m_round;
    m_pausing = true;
    const QDBusMessage list = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(list), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, round](QDBusPendingCallWatcher *w) {
                // deleteLater rather than delete, because the watcher is the object emitting
                // finished.
                w->deleteLater();
                const QDBusPendingReply<QStringList> reply = *w;
                if (round != m_round || reply.isError())
                    return;
                for (const QString &name : reply.value()) {
                    if (name.startsWith(kPlayerPrefix))
                        askStatus(name, round);
                }
            });
}

void MediaPauser::askStatus(const QString &player, quint64 round)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        player, kPlayerPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << kPlayerInterface << QStringLiteral("PlaybackStatus");
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, player, round](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *w;
                // Answers of an older round, answers after resume() and error replies are ignored,
                // so no Pause goes out once the dictation has ended.
                if (round != m_round || !m_pausing || reply.isError())
                    return;
                // The contains check covers a player counted in an earlier pause() round that
                // still reports Playing: it is paused once and listed once, so it gets a single
                // Play.
                if (reply.value().variant().toString() != QLatin1String("Playing") ||
                    m_paused.contains(player))
                    return;
                send(m_bus, player, QStringLiteral("Pause"));
                m_paused.append(player);
                vlog(QStringLiteral("Média : %1 mis en pause pendant la dictée").arg(player));
                Q_EMIT playerPaused(player);
            });
}

void MediaPauser::resume()
{
    // Bumping the round first makes every status answer still pending stale before any Play is
    // sent.
    ++m_round;
    m_pausing = false;
    for (const QString &player : std::as_const(m_paused)) {
        // Sent after its Pause on the same connection: the player sees them in order.
        send(m_bus, player, QStringLiteral("Play"));
        vlog(QStringLiteral("Média : %1 reprend").arg(player));
    }
    // Cleared so that a later resume() without a pause() sends nothing.
    m_paused.clear();
}

} // namespace vesper
