#pragma once

// Pieces of the end-to-end runs: the real `vesper` application started as a
// child process in a throw-away install layout with its own home, the target
// window it types into, and the keyboard that holds the hotkey.
//
// The X server (DISPLAY) and the sound server (PulseServer) are the caller's.

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

struct _XDisplay;

namespace vesper::e2e {

/// Paths fixed by the build.
QString appBinary();                      ///< build/bin/vesper
QString targetBinary();                   ///< the target window program
QString testModel(const char *behaviour); ///< "text" or "silent"

/// Generous limits: every wait polls a condition and ends as soon as it holds.
inline constexpr int kLaunchTimeoutMs = 60000;
inline constexpr int kSessionTimeoutMs = 30000;
inline constexpr int kShortTimeoutMs = 10000;
/// How long a press may take to be seen before it counts as dropped.
inline constexpr int kPressTimeoutMs = 5000;

/// Log lines (their beginnings) that mark the steps of a session.
namespace logline {
inline const QString kStart = QStringLiteral("Action: Démarrage Session");
inline const QString kListening = QStringLiteral("Etat: Listening OK");
inline const QString kEnd = QStringLiteral("Action: Fin Session");
inline const QString kProcessing = QStringLiteral("Etat: Processing IA...");
inline const QString kCaptureEnd = QStringLiteral("Whisper: Fin capture — ");
inline const QString kInferenceDone = QStringLiteral("Whisper: [");
inline const QString kFinal = QStringLiteral("Transcription finale: ");
inline const QString kProcessingStart = QStringLiteral("IA: Début traitement...");
inline const QString kFormatted = QStringLiteral("IA: Résultat formaté: ");
inline const QString kPasted = QStringLiteral("Output: Texte collé + presse-papier restauré");
inline const QString kInserted = QStringLiteral("IA: Texte inséré avec succès ✓");
inline const QString kEmpty = QStringLiteral("IA: Texte vide — abandon");
inline const QString kCancel = QStringLiteral("Action: FORCE CANCEL");
inline const QString kEndRefused = QStringLiteral("endSession ignoré");
inline const QString kCrash = QStringLiteral("CRASH Session: ");
/// Every way a session can end.
inline const QStringList kSessionEnds{kInserted, kEmpty, QStringLiteral("Erreur finale: "),
                                      QStringLiteral("TIMEOUT: ")};
} // namespace logline

/// The running application.
class VesperApp
{
public:
    struct Options {
        QString model;            ///< installed as the embedded ggml-small.bin; "" for none
        bool toggleMode = false;  ///< stored dictationMode=toggle before launch
        QString pulseServer;      ///< PULSE_SERVER of the application
        QString hotkey = {};      ///< stored as "hotkey" ("ctrl+shift+f9"); "" for the default
        QString inputDevice = {}; ///< stored as "inputDevice" (a source name); "" for the default
        bool sounds = false;      ///< stored soundsEnabled=true before launch
        QByteArray settings = {}; ///< more "key=value\n" lines of the settings file
    };

    VesperApp() = default;
    ~VesperApp();
    VesperApp(const VesperApp &) = delete;
    VesperApp &operator=(const VesperApp &) = delete;

    /// Makes the install layout and the home, launches the application and
    /// waits until its launch sequence is over. False with errorString() on failure.
    bool start(const Options &options);
    /// From the next start() on: `model` is installed as the downloaded model
    /// "medium" (Models/ggml-medium.bin) and chosen in the settings.
    void chooseDownloadedModel(const QString &model) { m_downloadedModel = model; }
    /// From the next start() on: the session bus at `address` (else a bus
    /// that does not exist) and XDG_SESSION_TYPE `type` (else as the test runs).
    void useSession(const QString &address, const QString &type)
    {
        m_sessionBus = address;
        m_sessionType = type;
    }
    /// Ends the application (SIGTERM, then SIGKILL) and waits for it.
    void stop();
    bool isRunning() const;
    qint64 pid() const { return m_pid; }
    /// The copied executable; no process may run it once stop() returned.
    QString installedBinary() const { return m_binary; }

    QString home() const;
    /// Where the embedded model was installed.
    QString embeddedModelPath() const;
    QString logPath() const;
    QString historyPath() const;

    /// Complete lines of the log file, without their "[date] " prefix.
    QStringList log() const;
    /// Index of the first line at or after `from` that starts with one of
    /// `prefixes`, waiting up to `timeoutMs`; -1 when none came.
    int waitForLine(const QStringList &prefixes, int from, int timeoutMs = kSessionTimeoutMs) const;
    int waitForLine(const QString &prefix, int from, int timeoutMs = kSessionTimeoutMs) const
    {
        return waitForLine(QStringList{prefix}, from, timeoutMs);
    }
    /// Entries of history.json (empty when the file does not exist).
    QJsonArray history() const;
    /// Runs the installed copy with `arguments` in the application's
    /// environment (a control command such as "paste-last"); its exit code.
    int runCommand(const QStringList &arguments) const;

    /// What the application wrote to stdout and stderr so far.
    QString output();
    /// Of the last start(): milliseconds from the process's start to the end
    /// of its launch sequence (tray, hotkey and overlay up), and to its model
    /// being settled (loaded or given up).
    double launchedMs() const { return m_launchedMs; }
    /// The log line of a press of the chord of the last start() (Alt + Super
    /// unless Options::hotkey named another).
    QString pressedLine() const;
    double modelSettledMs() const { return m_modelSettledMs; }
    QString errorString() const { return m_error; }

private:
    bool fail(const QString &message);

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<QProcess> m_process;
    QString m_binary;
    QString m_downloadedModel;
    QString m_hotkey;
    QString m_sessionBus;
    QString m_sessionType;
    qint64 m_pid = 0;
    QProcessEnvironment m_environment;
    QByteArray m_output;
    QString m_error;
    double m_launchedMs = 0.0;
    double m_modelSettledMs = 0.0;
};

/// The target window, in its own process, holding the keyboard focus.
class TargetWindow
{
public:
    struct Change {
        qint64 monotonicNs; ///< when the field changed, CLOCK_MONOTONIC
        QString text;       ///< the field's text after the change
    };

    TargetWindow() = default;
    ~TargetWindow();
    TargetWindow(const TargetWindow &) = delete;
    TargetWindow &operator=(const TargetWindow &) = delete;

    /// Starts it and waits until its field has the focus.
    bool start();
    void stop();
    qint64 pid() const { return m_pid; }

    /// Every change of the field since the last clear().
    const QList<Change> &changes() const { return m_changes; }
    /// Empties the field and forgets the changes seen so far.
    bool clear();
    /// The field's text as the target reports it now.
    std::optional<QString> text();
    /// Waits until the field has changed at least `count` times since clear().
    bool waitForChanges(int count, int timeoutMs = kSessionTimeoutMs);

private:
    bool waitForAnswer(const QByteArray &prefix, int timeoutMs);
    void readLines();

    std::unique_ptr<QProcess> m_process;
    qint64 m_pid = 0;
    QList<QByteArray> m_answers;
    QList<Change> m_changes;
};

/// The user's hands: Alt and Super (or the keys set) held and let go through XTest.
class Chord
{
public:
    Chord();
    /// The keys, by X keysym, pressed in this order and let go in reverse.
    void setKeys(std::vector<unsigned long> keysyms) { m_keys = std::move(keysyms); }
    ~Chord();
    Chord(const Chord &) = delete;
    Chord &operator=(const Chord &) = delete;

    bool ok() const { return m_display != nullptr; }
    void press();
    void release();

private:
    void key(unsigned long keysym, bool down);
    _XDisplay *m_display = nullptr; // Xlib's Display
    std::vector<unsigned long> m_keys;
};

/// The hotkey as a user works it, watching the application's log.
class Hand
{
public:
    explicit Hand(const VesperApp &app)
        : m_app(app)
    {
    }
    bool ok() const { return m_chord.ok(); }
    /// Works another chord than Alt + Super (keysyms, pressed in order).
    void setKeys(std::vector<unsigned long> keysyms) { m_chord.setKeys(std::move(keysyms)); }

    /// Holds the chord down. A press closer than the hotkey's debounce to the
    /// previous one would be dropped as a key bounce: presses keep twice that apart.
    void press();
    void release() { m_chord.release(); }

    /// Push-to-talk: holds the chord until a session is under way. A press that
    /// meets the previous session's outcome still on show only ends it (the
    /// state machine's rule): then the keys are let go and pressed again.
    /// Returns the index of the log line where the session's press began (the
    /// session either listens or has failed to start), -1 when none started.
    int pressUntilStarted();

private:
    const VesperApp &m_app;
    Chord m_chord;
    QElapsedTimer m_lastPress;
};

/// "Bonjour à tous" spoken by espeak-ng, 48 kHz mono; made once per process.
/// Empty (with `error`) when the tools are missing.
QString frenchSpeechWav(QString *error = nullptr);

} // namespace vesper::e2e
namespace vesper::test {
class XvfbServer;
class PulseServer;
} // namespace vesper::test
namespace vesper::e2e {

/// For benchmarks, before their QApplication: isolates the environment and
/// starts `xvfb`, which DISPLAY then names. False with `error` on failure.
bool startBenchDisplay(test::XvfbServer &xvfb, QString *error);
/// For benchmarks, after it: starts `pulse`. With `speech`, also makes the
/// French speech take and returns its path; "" with `error` on failure
/// (without `speech`, any non-empty text on success).
QString startBenchSound(test::PulseServer &pulse, bool speech, QString *error);

/// The command line of a benchmark: `--<countName> N` (when `countName` is
/// set) and `--model PATH`, into `count` and `model` (left as given when
/// absent). False, with the usage printed, on anything else.
bool parseBenchArgs(int argc, char **argv, const char *program, const char *countName, int *count,
                    QString *model);

/// For benchmarks: the application on `model` with the sound server at
/// `soundServer`, a focused target window and a hand on the hotkey. False
/// with `error` when one of them does not come up.
struct BenchDictation {
    VesperApp app;
    TargetWindow target;
    std::unique_ptr<Hand> hand;

    bool start(const QString &model, const QString &soundServer, QString *error);
};

/// The lines of an application's log so far, without their time stamps (a
/// line still being written left out).
QStringList readLog(const QString &path);

/// Processes (other than zombies) whose executable is `path`.
QList<qint64> processesRunning(const QString &path);

/// Waits, running the event loop, until `done` holds or `timeoutMs` passes.
template<typename Pred> bool waitUntil(Pred done, int timeoutMs);

} // namespace vesper::e2e

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace vesper::e2e {

template<typename Pred> bool waitUntil(Pred done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

} // namespace vesper::e2e
