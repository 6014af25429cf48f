#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace vesper {

/// Pauses the media players that play while the user dictates, and resumes
/// those it paused — only those — afterwards. Players are the MPRIS ones of
/// the session bus (`org.mpris.MediaPlayer2.*` names, the
/// `org.mpris.MediaPlayer2.Player` interface on /org/mpris/MediaPlayer2).
/// Every call is asynchronous (QtDBus): pause() asks each player its
/// PlaybackStatus and sends Pause to those "Playing"; resume() sends Play to
/// the players paused since. An answer that comes after resume() (a slow
/// player) is ignored, so nothing is paused once the dictation is over.
/// Main thread.
class MediaPauser : public QObject
{
    Q_OBJECT

public:
    explicit MediaPauser(QDBusConnection bus, QObject *parent = nullptr);

    void pause();
    void resume();

    /// The players paused by pause() and not yet resumed (bus names).
    const QStringList &pausedPlayers() const { return m_paused; }

Q_SIGNALS:
    /// A player was sent Pause (`player` is its bus name).
    void playerPaused(const QString &player);

private:
    void askStatus(const QString &player, quint64 round);

    QDBusConnection m_bus;
    /// Counts pause() and resume() calls: answers of an older round are stale.
    quint64 m_round = 0;
    bool m_pausing = false;
    QStringList m_paused;
};

} // namespace vesper
