#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

namespace vesper {

class AppStateMachine;
class TextOutputService;

/// How long the end waits for a paste under way (the paste delay, the
/// target's read up to its ceiling) before it puts the clipboard back
/// without it.
inline constexpr std::chrono::milliseconds kQuitPasteWait{3000};

/// Ends the application the one way, whoever asks (the tray's "Quitter",
/// SIGTERM, SIGINT, SIGHUP): the session is cancelled, so a take being heard
/// or transcribed is dropped and nothing more is shown; a paste under way is
/// finished — its target's read awaited, the user's clipboard put back, the
/// dictation written to the history whether or not the target took it —
/// then the event loop ends. What the program holds until its last line
/// goes with it: the instance's lock and socket (SingleInstance), and the
/// clipboard the toolkit holds, handed to the desktop's clipboard manager
/// where one runs. Main thread.
class QuitSequence : public QObject
{
    Q_OBJECT

public:
    /// `quit` ends the event loop (QCoreApplication::quit; tests watch it).
    QuitSequence(AppStateMachine &machine, TextOutputService &output,
                 std::chrono::milliseconds pasteWait = kQuitPasteWait,
                 std::function<void()> quit = &QCoreApplication::quit, QObject *parent = nullptr);

    /// Starts the end; `why` names who asked, for the log. Asked again
    /// while a paste is awaited, it ends at once, the clipboard put back.
    void request(const QString &why);
    bool isQuitting() const { return m_quitting; }

Q_SIGNALS:
    /// The end has begun: nothing new may start.
    void started();

private:
    void ended();

    AppStateMachine &m_machine;
    TextOutputService &m_output;
    std::function<void()> m_quit;
    QTimer m_pasteWait;
    bool m_quitting = false;
    bool m_ended = false;
};

} // namespace vesper
