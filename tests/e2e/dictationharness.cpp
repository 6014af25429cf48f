/*
 * Runs the real application end to end. VesperApp builds a throw-away install prefix and home
 * inside a QTemporaryDir, writes a settings file, launches the copied binary with an environment
 * pointed at that home, and follows it only through its log file and merged output. TargetWindow
 * drives a separate program over stdin/stdout lines ("ready", "clear", "text", "changed <ns>
 * <hex>"). Chord sends XTest key events, and Hand spaces presses and retries until the log shows a
 * session. Every wait polls while running the Qt event loop, so readyRead handlers fill the output
 * and answer buffers during waits.
 */
#include "dictationharness.h"

#include "hotkey/hotkeymanager.h"
#include "support/pulseserver.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

namespace vesper::e2e {

namespace {

// endProcess uses this twice (after SIGTERM, then after SIGKILL), so a stuck child can hold a
// caller for about 10 s.
constexpr int kStopTimeoutMs = 5000;
// waitForLine rereads the whole log on each pass, then spends up to this long in the event loop
// and this long asleep.
constexpr int kPollIntervalMs = 5;

/// A hard link when the file system allows one, else a copy. Never a symbolic
/// link: the application finds its models from the resolved path of its own
/// executable.
bool placeFile(const QString &from, const QString &to, bool executable)
{
    // Both link and QFile::copy fail when the destination folder is missing, so the parents are
    // made first.
    QDir().mkpath(QFileInfo(to).absolutePath());
    // link fails across file systems or when `to` already exists; the copy is the fallback, and it
    // does not overwrite either.
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        if (!QFile::copy(from, to))
            return false;
    }
    // Permissions belong to the inode, so when a hard link was made this also sets the mode of the
    // source file.
    if (executable) {
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadGroup | QFile::ExeGroup);
    }
    return true;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // True only when the open succeeds and every byte is written; WriteOnly truncates an existing
    // file.
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// Runs in the child between fork and exec: the kernel sends SIGKILL when the parent thread dies,
// so an aborted test leaves no child running.
void killAtParentDeath()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Returns at once when already stopped; otherwise it tries SIGTERM first, so the child can flush
// its log, and SIGKILL only after kStopTimeoutMs.
void endProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kStopTimeoutMs)) {
        process.kill();
        process.waitForFinished(kStopTimeoutMs);
    }
}

} // namespace

QString appBinary()
{
    // The build defines the macro as a string literal, which QStringLiteral requires.
    return QStringLiteral(VESPER_APP_BINARY);
}

QString targetBinary()
{
    return QStringLiteral(VESPER_E2E_TARGET);
}

QString testModel(const char *behaviour)
{
    // Literal concatenation with the build's folder; testModel("silent") gives
    // "<dir>/ggml-tiny-silent.bin".
    return QStringLiteral(VESPER_TEST_MODEL_DIR "/ggml-tiny-%1.bin").arg(QLatin1String(behaviour));
}

// --- VesperApp ---

VesperApp::~VesperApp()
{
    // stop() also collects the last output; the temporary folder goes with m_root afterwards.
    stop();
}

bool VesperApp::fail(const QString &message)
{
    // Lets callers write `return fail(...)` and read the reason from errorString().
    m_error = message;
    return false;
}

QString VesperApp::home() const
{
    // Empty before the first start(); m_root survives stop(), so the log and history stay readable
    // until the next start().
    return m_root ? m_root->path() + QStringLiteral("/home") : QString();
}

QString VesperApp::embeddedModelPath() const
{
    // The path that "<prefix>/bin/vesper" resolves its models from.
    return m_root ? m_root->path() + QStringLiteral("/prefix/share/vesper/models/ggml-small.bin")
                  : QString();
}

QString VesperApp::logPath() const
{
    // The application's log, read by log() and waitForLine().
    return home() + QStringLiteral("/Desktop/vesper.log");
}

QString VesperApp::historyPath() const
{
    // Under XDG_DATA_HOME as start() sets it.
    return home() + QStringLiteral("/.local/share/Vesper/history.json");
}

QString VesperApp::pressedLine() const
{
    // A hotkey that does not parse gives the default chord's line.
    const std::optional<HotkeyChord> chord = HotkeyChord::fromString(m_hotkey);
    return HotkeyManager::pressedLine((chord ? *chord : HotkeyChord::defaultChord()).displayName());
}

bool VesperApp::start(const Options &options)
{
    // A second start() ends the previous run, and replacing m_root removes its folder and logs.
    stop();
    m_hotkey = options.hotkey;
    m_error.clear();
    m_output.clear();
    m_root =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vesper-e2e-XXXXXX"));
    if (!m_root->isValid())
        return fail(QStringLiteral("cannot make a temporary folder"));
    const QString root = m_root->path();

    // The install layout: <prefix>/bin/vesper finds <prefix>/share/vesper/models/ggml-small.bin.
    m_binary = root + QStringLiteral("/prefix/bin/vesper");
    // Linked or copied, never symlinked, so the executable's resolved path lies in the temporary
    // prefix.
    if (!placeFile(appBinary(), m_binary, true))
        return fail(QStringLiteral("cannot place ") + appBinary());
    // With no model, nothing is installed there; the settled wait below also accepts the "no
    // model" lines.
    if (!options.model.isEmpty() && !placeFile(options.model, embeddedModelPath(), false))
        return fail(QStringLiteral("cannot place the model ") + options.model);

    const QString homeDir = home();
    for (const char *sub : {"Desktop", ".config", ".local/share", ".local/state", ".cache"})
        QDir().mkpath(homeDir + QLatin1Char('/') + QLatin1String(sub));
    const QString runtime = root + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    // Owner-only, as XDG_RUNTIME_DIR must be.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A settings file, as after a first start: no "Premiers pas" window takes
    // the focus from the target.
    QByteArray settings = "firstRunDismissed=true\n";
    if (options.toggleMode)
        settings += "dictationMode=toggle\n";
    if (!options.hotkey.isEmpty())
        settings += "hotkey=" + options.hotkey.toUtf8() + "\n";
    if (!options.inputDevice.isEmpty())
        settings += "inputDevice=" + options.inputDevice.toUtf8() + "\n";
    if (options.sounds)
        settings += "soundsEnabled=true\n";
    // Appended verbatim, so every caller line must end in "\n".
    settings += options.settings;
    // Set by chooseDownloadedModel() and kept, so every later start() installs it again.
    if (!m_downloadedModel.isEmpty()) {
        if (!placeFile(m_downloadedModel,
                       homeDir + QStringLiteral("/.local/share/Vesper/Models/ggml-medium.bin"),
                       false))
            return fail(QStringLiteral("cannot place the model ") + m_downloadedModel);
        settings += "whisperModelId=medium\n";
    }
    // INI format with a [General] group at XDG_CONFIG_HOME/Vesper/Vesper.conf.
    if (!writeFile(homeDir + QStringLiteral("/.config/Vesper/Vesper.conf"),
                   "[General]\n" + settings))
        return fail(QStringLiteral("cannot write the settings"));

    // Starts from the test's environment and redirects every user folder into the temporary home.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), homeDir);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), homeDir + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), homeDir + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), homeDir + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), homeDir + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("PULSE_SERVER"), options.pulseServer);
    // No session bus: nothing reaches a desktop outside the test.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               m_sessionBus.isEmpty()
                   ? QStringLiteral("unix:path=") + root + QStringLiteral("/no-bus")
                   : m_sessionBus);
    // When unset, the test's own XDG_SESSION_TYPE is inherited.
    if (!m_sessionType.isEmpty())
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), m_sessionType);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("GGML_NO_BACKTRACE"), QStringLiteral("1"));

    // Kept so runCommand() runs control commands against the same home and bus.
    m_environment = env;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(env);
    m_process->setWorkingDirectory(homeDir);
    // Merged, so output() interleaves stdout and stderr as written.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setChildProcessModifier(killAtParentDeath);
    // Context is the process itself, so the handler goes when m_process is reset; it fires only
    // while some wait runs the event loop.
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(),
                     [this] { m_output += m_process->readAllStandardOutput(); });
    // Started before spawning, so launchedMs() includes process creation.
    QElapsedTimer sinceStart;
    sinceStart.start();
    m_process->start(m_binary, {});
    if (!m_process->waitForStarted(kShortTimeoutMs))
        return fail(QStringLiteral("vesper did not start: ") + m_process->errorString());
    m_pid = m_process->processId();

    // Also ends when the process dies, so a crash fails at once instead of after 60 s; the
    // isRunning() check below tells the two apart.
    const bool launched = waitUntil(
        [&] {
            return !isRunning() || log().contains(QStringLiteral("AppDelegate: Démarrage terminé"));
        },
        kLaunchTimeoutMs);
    if (!launched || !isRunning())
        return fail(QStringLiteral("vesper did not finish launching:\n") + output());
    // Nanoseconds to fractional milliseconds: 1 234 567 ns gives 1.234567.
    m_launchedMs = static_cast<double>(sinceStart.nsecsElapsed()) / 1e6;
    // The model loads after the launch; the tests start from a settled model.
    const QStringList settled{QStringLiteral("AppDelegate: Modèle prêt"),
                              QStringLiteral("AppDelegate: Aucun modèle utilisable"),
                              QStringLiteral("ERREUR Whisper: Aucun modèle trouvé")};
    if (waitForLine(settled, 0, kLaunchTimeoutMs) < 0)
        return fail(QStringLiteral("vesper never finished loading its model:\n") + output());
    m_modelSettledMs = static_cast<double>(sinceStart.nsecsElapsed()) / 1e6;
    return true;
}

void VesperApp::stop()
{
    // Safe to call repeatedly; nothing happens without a process.
    if (m_process) {
        endProcess(*m_process);
        // Drains what is still buffered before the QProcess is destroyed.
        m_output += m_process->readAllStandardOutput();
        m_process.reset();
    }
}

bool VesperApp::isRunning() const
{
    // The Starting state counts as not running.
    return m_process && m_process->state() == QProcess::Running;
}

QString VesperApp::output()
{
    // Not const: it drains the process's buffer into m_output.
    if (m_process)
        m_output += m_process->readAllStandardOutput();
    return QString::fromUtf8(m_output);
}

QStringList readLog(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = f.readAll();
    // A line still being written is not a line yet.
    bytes.truncate(bytes.lastIndexOf('\n') + 1);
    // Removes one leading "[...] " stamp; lines without one stay as they are.
    static const QRegularExpression stamp(QStringLiteral("^\\[[^\\]]*\\] "));
    QStringList lines;
    // Empty lines are skipped, so indices from waitForLine count only non-empty lines.
    for (const QString &line :
         QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QString message = line;
        message.remove(stamp);
        lines.append(message);
    }
    return lines;
}

QStringList VesperApp::log() const
{
    return readLog(logPath());
}

// Returns the lowest index matching any prefix; e.g. lines {"x", "Etat: Listening OK"} with from 0
// give 1.
int VesperApp::waitForLine(const QStringList &prefixes, int from, int timeoutMs) const
{
    int found = -1;
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        const QStringList lines = log();
        // A negative `from` counts as 0.
        for (int i = std::max(from, 0); i < lines.size() && found < 0; ++i) {
            for (const QString &prefix : prefixes) {
                if (lines[i].startsWith(prefix)) {
                    found = i;
                    break;
                }
            }
        }
        // Checked after a scan, so a line already present returns even with timeoutMs 0; a stopped
        // application returns -1 without waiting out the time.
        if (found >= 0 || deadline.hasExpired() || !isRunning())
            return found;
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPollIntervalMs);
        QThread::msleep(kPollIntervalMs);
    }
}

QJsonArray VesperApp::history() const
{
    QFile f(historyPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // A missing file, invalid JSON or a non-array top level all give an empty array.
    return QJsonDocument::fromJson(f.readAll()).array();
}

// --- TargetWindow ---

TargetWindow::~TargetWindow()
{
    stop();
}

bool TargetWindow::start()
{
    stop();
    m_process = std::make_unique<QProcess>();
    // In sanitizer builds, what libdbus keeps at exit is not ours to report.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    // Adds to the inherited options with ':' as separator: "halt_on_error=1" becomes
    // "halt_on_error=1:detect_leaks=0".
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                   QStringLiteral("detect_leaks=0"));
    m_process->setProcessEnvironment(env);
    // stderr goes to the test's stderr; stdout carries only the line protocol.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setChildProcessModifier(killAtParentDeath);
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(),
                     [this] { readLines(); });
    m_process->start(targetBinary(), {});
    if (!m_process->waitForStarted(kShortTimeoutMs))
        return false;
    m_pid = m_process->processId();
    // Succeeds only when the target prints a line beginning with "ready".
    return waitForAnswer("ready", kShortTimeoutMs);
}

void TargetWindow::stop()
{
    if (!m_process)
        return;
    // Closing stdin is the normal way out; endProcess covers a target that does not quit within 5
    // s.
    m_process->closeWriteChannel(); // it quits at the end of its input
    if (!m_process->waitForFinished(kStopTimeoutMs))
        endProcess(*m_process);
    m_process.reset();
}

void TargetWindow::readLines()
{
    // Only complete lines are taken; a partial line waits in the buffer for the next readyRead.
    while (m_process->canReadLine()) {
        const QByteArray line = m_process->readLine().trimmed();
        // "changed 123 6869" becomes {123, "hi"}; missing fields become 0 and "" through
        // QList::value.
        if (line.startsWith("changed ")) {
            const QList<QByteArray> parts = line.split(' ');
            m_changes.append({parts.value(1).toLongLong(),
                              QString::fromUtf8(QByteArray::fromHex(parts.value(2)))});
        } else {
            // Every other line is kept as an answer until clear() or text() empties the list.
            m_answers.append(line);
        }
    }
}

bool TargetWindow::waitForAnswer(const QByteArray &prefix, int timeoutMs)
{
    // Also matches answers already in the list, which is why clear() and text() empty it before
    // writing their command.
    return waitUntil(
        [&] {
            return std::any_of(m_answers.cbegin(), m_answers.cend(),
                               [&](const QByteArray &a) { return a.startsWith(prefix); });
        },
        timeoutMs);
}

bool TargetWindow::clear()
{
    m_answers.clear();
    m_process->write("clear\n");
    const bool ok = waitForAnswer("cleared", kShortTimeoutMs);
    // Emptied after the reply, so the change made by clearing the field is not counted.
    m_changes.clear();
    return ok;
}

std::optional<QString> TargetWindow::text()
{
    m_answers.clear();
    m_process->write("text\n");
    if (!waitForAnswer("text", kShortTimeoutMs))
        return std::nullopt;
    // mid(5) skips "text ": "text 6f6b" gives "ok".
    for (const QByteArray &answer : std::as_const(m_answers)) {
        if (answer.startsWith("text"))
            return QString::fromUtf8(QByteArray::fromHex(answer.mid(5)));
    }
    return std::nullopt;
}

bool TargetWindow::waitForChanges(int count, int timeoutMs)
{
    // Counts changes since the last clear().
    return waitUntil([&] { return m_changes.size() >= count; }, timeoutMs);
}

// --- Chord ---

Chord::Chord()
    : m_display(XOpenDisplay(nullptr))
    , m_keys{XK_Alt_L, XK_Super_L}
{
}

Chord::~Chord()
{
    // Lets the keys go first, so no modifier stays held on the shared display.
    if (m_display) {
        release();
        XCloseDisplay(m_display);
    }
}

void Chord::key(unsigned long keysym, bool down)
{
    XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, keysym), down ? True : False,
                      CurrentTime);
}

void Chord::press()
{
    for (unsigned long keysym : m_keys)
        key(keysym, true);
    // Waits until the server has processed the fake events before returning.
    XSync(m_display, False);
}

void Chord::release()
{
    // Reverse of press(): for {Alt, Super}, Super goes up before Alt.
    for (auto it = m_keys.rbegin(); it != m_keys.rend(); ++it)
        key(*it, false);
    XSync(m_display, False);
}

// --- Hand ---

void Hand::press()
{
    // The application measures the gap when it handles each press, so a
    // delay in handling the previous one shortens it: keep well clear.
    const qint64 gap = 4 * kHotkeyDebounceInterval.count();
    // With a 50 ms debounce, gap is 200 ms; a press 120 ms after the last waits about 80 ms, and
    // the limit of gap always covers what remains.
    if (m_lastPress.isValid() && m_lastPress.elapsed() < gap)
        waitUntil([&] { return m_lastPress.elapsed() >= gap; }, static_cast<int>(gap));
    m_chord.press();
    // Timed from when the keys were sent, for the next press's spacing.
    m_lastPress.start();
}

int Hand::pressUntilStarted()
{
    using namespace logline;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Lines before the press are ignored, so an old press line cannot match.
        const int from = static_cast<int>(m_app.log().size());
        press();
        const int pressed = m_app.waitForLine(m_app.pressedLine(), from, kPressTimeoutMs);
        if (pressed < 0) {
            release(); // dropped as a bounce: try again
            continue;
        }
        // Waits with the default session limit; a crash also counts as a started press.
        const int at = m_app.waitForLine({kListening, kCrash, kCancel}, pressed);
        if (at < 0)
            return -1;
        // Returns the line count before the press, not the press line, and leaves the keys held
        // for push-to-talk.
        if (!m_app.log().at(at).startsWith(kCancel))
            return from;
        // A cancel only closed the previous outcome: let go, wait for the refused end, then press
        // again (press() keeps the spacing).
        release();
        m_app.waitForLine(kEndRefused, at, kShortTimeoutMs);
    }
    return -1;
}

// --- helpers ---

bool startBenchDisplay(test::XvfbServer &xvfb, QString *error)
{
    // Isolation comes before DISPLAY is set, so the new display name is what remains.
    test::isolateEnvironment();
    ::setenv("GGML_NO_BACKTRACE", "1", 1);
    if (!xvfb.start()) {
        *error = QStringLiteral("could not start Xvfb");
        return false;
    }
    ::setenv("DISPLAY", xvfb.display().toUtf8().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

QString startBenchSound(test::PulseServer &pulse, bool speech, QString *error)
{
    if (!pulse.start()) {
        *error = QStringLiteral("sound server: ") + pulse.errorString();
        return {};
    }
    // With speech the WAV path is returned instead of the server address.
    return speech ? frenchSpeechWav(error) : pulse.serverAddress();
}

bool parseBenchArgs(int argc, char **argv, const char *program, const char *countName, int *count,
                    QString *model)
{
    // countName "runs" makes the flag "--runs".
    const QByteArray countFlag = countName ? QByteArray("--") + countName : QByteArray();
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        // The count is at least 1: "--runs 0" and "--runs abc" both give 1; a flag with no value
        // after it falls through to the usage line.
        if (countName && arg == countFlag && i + 1 < argc) {
            *count = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--model" && i + 1 < argc) {
            *model = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s%s [--model PATH]\n", program,
                         countName ? qPrintable(QStringLiteral(" [--%1 N]").arg(countName)) : "");
            return false;
        }
    }
    return true;
}

bool BenchDictation::start(const QString &model, const QString &soundServer, QString *error)
{
    // Options in order: model, no toggle mode, and soundServer as PULSE_SERVER.
    if (!app.start({model, false, soundServer})) {
        *error = app.errorString();
        return false;
    }
    if (!target.start()) {
        *error = QStringLiteral("the target window never got the focus");
        return false;
    }
    // Made only after both processes are up; the Hand refers to `app` in the same struct.
    hand = std::make_unique<Hand>(app);
    if (!hand->ok()) {
        *error = QStringLiteral("no X display");
        return false;
    }
    return true;
}

QString frenchSpeechWav(QString *error)
{
    // Static, so the file is made once per process; a failed attempt leaves `made` empty, and the
    // next call tries again.
    static QTemporaryDir dir;
    static QString made;
    if (made.isEmpty()) {
        const QString path = dir.path() + QStringLiteral("/bonjour.wav");
        if (test::makeFrenchSpeechWav(QStringLiteral("Bonjour à tous"), path, 48000, error))
            made = path;
    }
    return made;
}

QList<qint64> processesRunning(const QString &path)
{
    QList<qint64> found;
    // A missing file has no canonical path, so the path as given is compared.
    const QString wanted =
        QFileInfo(path).canonicalFilePath().isEmpty() ? path : QFileInfo(path).canonicalFilePath();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        // The kernel appends " (deleted)" to the link once the binary is removed, as when its
        // temporary folder is gone.
        if (exe != wanted && exe != wanted + QStringLiteral(" (deleted)") && exe != path)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray s = stat.readAll();
            // The name in parentheses may contain spaces or ')', so the state letter is read two
            // bytes after the last ')'; 'Z' marks a zombie.
            const qsizetype close = s.lastIndexOf(')');
            if (close >= 0 && s.mid(close + 2, 1) == "Z")
                continue;
        }
        found.append(pid);
    }
    return found;
}

int VesperApp::runCommand(const QStringList &arguments) const
{
    // Runs with the launched application's environment; -1 on a timeout or an abnormal exit.
    QProcess command;
    command.setProcessEnvironment(m_environment);
    command.setProcessChannelMode(QProcess::ForwardedChannels);
    command.start(m_binary, arguments);
    if (!command.waitForFinished(kShortTimeoutMs))
        return -1;
    return command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1;
}

} // namespace vesper::e2e
