/*
 * Runs a throwaway PulseAudio daemon for a test, configured by a generated start-up script in a
 * fresh /tmp directory, and drives it with pactl, pacat, paplay and parec run as child processes.
 * start() brings the server up in steps that each wait for readiness under one shared deadline:
 * the daemon answers, the virtual microphone is loaded, the optional silent warmer connects, and
 * one short recording yields data. Any failure goes through fail(), which tears everything down.
 * Each child is held in a unique_ptr and ended by terminate(), and stop() undoes what start() and
 * useInThisProcess() did. readWav and makeFrenchSpeechWav prepare the speech files that tests play
 * into the sink.
 */
#include "support/pulseserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>

namespace vesper::test {

namespace {

// The start timeout is one budget for all of start(). The tool timeout bounds each pactl call and
// each child's start. The stop timeout is the grace given after a terminate or a kill.
constexpr int kStartTimeoutMs = 10000;
constexpr int kToolTimeoutMs = 5000;
constexpr int kStopTimeoutMs = 3000;

QString findTool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// Runs a tool to completion, for up to 30 s. A time-out, crash or non-zero exit gives false, with
// the tool's merged output and Qt's process error text put in error when it is given.
bool runTool(const QString &program, const QStringList &args, QString *error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error) {
            *error = program + QStringLiteral(" failed: ") +
                     QString::fromLocal8Bit(p.readAll()).trimmed() + p.errorString();
        }
        p.kill();
        p.waitForFinished(kStopTimeoutMs);
        return false;
    }
    return true;
}

// Little-endian decoding that does not depend on the host's byte order: bytes 0x34 0x12 give
// 0x1234, and le32 of 78 56 34 12 gives 0x12345678.
quint16 le16(const char *p)
{
    return static_cast<quint16>(static_cast<quint8>(p[0]) | (static_cast<quint8>(p[1]) << 8));
}

quint32 le32(const char *p)
{
    return static_cast<quint32>(le16(p)) | (static_cast<quint32>(le16(p + 2)) << 16);
}

} // namespace

PulseServer::PulseServer() = default;

PulseServer::~PulseServer()
{
    stop();
}

bool PulseServer::isAvailable()
{
    for (const char *tool : {"pulseaudio", "pactl", "pacat", "paplay", "parec"}) {
        if (findTool(tool).isEmpty())
            return false;
    }
    return true;
}

QString PulseServer::serverAddress() const
{
    return QStringLiteral("unix:") + m_runtimeDir + QStringLiteral("/pulse/native");
}

// The original value is saved on the first call only, so repeated calls keep the value from before
// any call for stop() to restore. An unset variable is remembered as unset.
void PulseServer::useInThisProcess()
{
    if (!m_changedEnvironment) {
        if (const char *old = std::getenv("PULSE_SERVER"))
            m_savedPulseServer = QByteArray(old);
        else
            m_savedPulseServer.reset();
        m_changedEnvironment = true;
    }
    ::setenv("PULSE_SERVER", serverAddress().toUtf8().constData(), 1);
}

QProcessEnvironment PulseServer::clientEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
    return env;
}

// Standard output is discarded and standard error goes to the test's own stderr. Returns null,
// destroying the process, when it has not started within the tool timeout.
std::unique_ptr<QProcess> PulseServer::spawn(const QString &program, const QStringList &args,
                                             const QProcessEnvironment &env)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Never outlive the test, even when it crashes.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process->start(program, args);
    if (!process->waitForStarted(kToolTimeoutMs))
        return nullptr;
    return process;
}

// Asks the process to end and gives it the stop timeout, then kills it. A null or already finished
// process is just released.
void PulseServer::terminate(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(kStopTimeoutMs)) {
            process->kill();
            process->waitForFinished(kStopTimeoutMs);
        }
    }
    process.reset();
}

// stop() runs between the two assignments, and the second one makes this message the one
// errorString() reports afterwards. The result is always false, so callers can return it directly.
bool PulseServer::fail(const QString &message)
{
    m_error = message;
    stop();
    m_error = message;
    return false;
}

bool PulseServer::start(const Options &options)
{
    // Any previous server is torn down first, so start() can be called again on the same object.
    stop();
    m_error.clear();
    m_options = options;
    if (!isAvailable())
        return fail(QStringLiteral("pulseaudio, pactl, pacat or paplay is not installed"));

    // A short path: the socket path must fit in sockaddr_un.
    QByteArray templ = QByteArrayLiteral("/tmp/vesper-pulse-XXXXXX");
    // mkdtemp replaces the XXXXXX in place, so templ then holds the path of the created directory.
    if (!::mkdtemp(templ.data()))
        return fail(QStringLiteral("cannot make a runtime directory"));
    m_runtimeDir = QString::fromLocal8Bit(templ);
    QDir().mkpath(m_runtimeDir + QStringLiteral("/pulse"));

    const QString script = m_runtimeDir + QStringLiteral("/server.pa");
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write the server script"));
        // The script gives the daemon its socket inside the runtime directory with anonymous
        // access. It also makes a null sink with the requested rate and channels and sets it as
        // the default sink.
        const QString text =
            QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                           "load-module module-null-sink sink_name=%2 rate=%3 channels=%4\n"
                           "set-default-sink %2\n")
                .arg(m_runtimeDir + QStringLiteral("/pulse/native"), QString::fromLatin1(kSinkName))
                .arg(m_options.rate)
                .arg(m_options.channels);
        f.write(text.toUtf8());
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir);
    // The daemon gets its own XDG_RUNTIME_DIR, and any PULSE_SERVER inherited from the test's
    // environment is removed for it.
    env.remove(QStringLiteral("PULSE_SERVER"));
    // No shared memory with the clients: PulseAudio 16 aborts on its own
    // accounting of imported blocks ("memblock.c: Assertion
    // 'pa_atomic_load(&b->pool->stat.imported_size) >= (int) b->length'")
    // when a client goes away while its blocks are still queued, which the
    // slower sanitizer runs met. The audio then goes through the socket.
    m_server = spawn(findTool("pulseaudio"),
                     {QStringLiteral("-n"), QStringLiteral("-F"), script,
                      QStringLiteral("--disable-shm=yes"), QStringLiteral("--daemonize=no"),
                      QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                      QStringLiteral("--system=no"), QStringLiteral("--realtime=no"),
                      QStringLiteral("--high-priority=no"), QStringLiteral("--log-target=stderr"),
                      QStringLiteral("--log-level=error")},
                     env);
    if (!m_server)
        return fail(QStringLiteral("pulseaudio did not start"));

    // Ready once it answers.
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!pactl({QStringLiteral("info")})) {
        if (deadline.hasExpired() || m_server->state() == QProcess::NotRunning)
            return fail(QStringLiteral("pulseaudio did not answer: ") + m_error);
        QThread::msleep(50);
    }

    if (!addSource())
        return fail(QStringLiteral("cannot load the virtual microphone: ") + m_error);

    if (m_options.keepWarm) {
        m_warmer = spawn(findTool("pacat"),
                         {QStringLiteral("--playback"), QStringLiteral("--raw"),
                          QStringLiteral("--format=s16le"),
                          QStringLiteral("--rate=%1").arg(m_options.rate),
                          QStringLiteral("--channels=%1").arg(m_options.channels),
                          QStringLiteral("--device=%1").arg(QString::fromLatin1(kSinkName)),
                          // A low-latency sink makes the remap source deliver
                          // in small steps (else its first data comes 1-2 s late).
                          QStringLiteral("--latency-msec=20"), QStringLiteral("/dev/zero")},
                         clientEnvironment());
        if (!m_warmer)
            return fail(QStringLiteral("pacat did not start"));
        // Ready once its stream plays into the sink.
        QString inputs;
        // Polled until pactl succeeds and lists at least one sink input, which at this point only
        // the warmer's stream can be.
        while (
            !pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")},
                   &inputs) ||
            inputs.trimmed().isEmpty()) {
            if (deadline.hasExpired() || m_warmer->state() == QProcess::NotRunning)
                return fail(QStringLiteral("pacat did not connect"));
            QThread::msleep(20);
        }
    }

    // The first recording after the server starts gets its first data only
    // once the sink's start-up render cycle (up to ~2 s) has run out; take
    // that hit here so the test's own captures see the steady latency.
    QProcess primer;
    primer.setProcessEnvironment(clientEnvironment());
    primer.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    primer.start(findTool("parec"),
                 {QStringLiteral("--raw"), QStringLiteral("--latency-msec=20"),
                  QStringLiteral("--device=%1").arg(QString::fromLatin1(kSourceName))});
    // waitForReadyRead returns once parec has produced its first bytes, within what is left of the
    // deadline. remainingTime is zero once the deadline has expired, so no wait is made then. The
    // recording is only a warm-up and is killed either way.
    const bool primed = primer.waitForStarted(kToolTimeoutMs) &&
                        primer.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    primer.kill();
    primer.waitForFinished(kStopTimeoutMs);
    if (!primed)
        return fail(QStringLiteral("the virtual microphone gave no data"));
    return true;
}

// Players and warmers end before the daemon. The module indexes are cleared because the modules go
// away with the daemon, so a later start() loads them again.
void PulseServer::stop()
{
    terminate(m_player);
    terminate(m_secondWarmer);
    m_secondSinkModule.clear();
    m_secondSourceModule.clear();
    terminate(m_warmer);
    terminate(m_server);
    m_sourceModule.clear();
    if (!m_runtimeDir.isEmpty()) {
        QDir(m_runtimeDir).removeRecursively();
        m_runtimeDir.clear();
    }
    if (m_changedEnvironment) {
        if (m_savedPulseServer)
            ::setenv("PULSE_SERVER", m_savedPulseServer->constData(), 1);
        else
            ::unsetenv("PULSE_SERVER");
        m_changedEnvironment = false;
    }
}

bool PulseServer::isRunning() const
{
    return m_server && m_server->state() == QProcess::Running;
}

// On a time-out pactl is killed and the call counts as a failure. On failure m_error names the
// arguments and pactl's stderr, and output is left untouched.
bool PulseServer::pactl(const QStringList &args, QString *output)
{
    QProcess p;
    p.setProcessEnvironment(clientEnvironment());
    p.start(findTool("pactl"), args);
    const bool finished = p.waitForFinished(kToolTimeoutMs);
    if (!finished) {
        p.kill();
        p.waitForFinished(kStopTimeoutMs);
    }
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("pactl %1: %2")
                      .arg(args.join(QLatin1Char(' ')),
                           QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAllStandardOutput());
    return true;
}

// Does nothing when a module index is already recorded. load-module prints the new module's index,
// which is kept for unload-module in removeSource(). If making the source the default fails, the
// module stays loaded and recorded.
bool PulseServer::addSource()
{
    if (!m_sourceModule.isEmpty())
        return true;
    QString index;
    if (!pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                QStringLiteral("master=%1.monitor").arg(QString::fromLatin1(kSinkName)),
                QStringLiteral("source_name=%1").arg(QString::fromLatin1(kSourceName)),
                QStringLiteral("source_properties=device.description=%1")
                    .arg(QString::fromLatin1(kSourceDescription))},
               &index)) {
        return false;
    }
    m_sourceModule = index.trimmed();
    return pactl({QStringLiteral("set-default-source"), QString::fromLatin1(kSourceName)});
}

bool PulseServer::removeSource()
{
    if (m_sourceModule.isEmpty())
        return true;
    if (!pactl({QStringLiteral("unload-module"), m_sourceModule}))
        return false;
    m_sourceModule.clear();
    return true;
}

// The second sink and its warmer are made once, so a call after removeSecondMicrophone() only
// loads the remap source again. If pacat does not start, the sink's index is already recorded, so
// later calls skip this block.
bool PulseServer::addSecondMicrophone()
{
    QString index;
    if (m_secondSinkModule.isEmpty()) {
        if (!pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                    QStringLiteral("sink_name=%1").arg(QString::fromLatin1(kSecondSinkName)),
                    QStringLiteral("rate=%1").arg(m_options.rate),
                    QStringLiteral("channels=%1").arg(m_options.channels)},
                   &index)) {
            return false;
        }
        m_secondSinkModule = index.trimmed();
        m_secondWarmer = spawn(
            findTool("pacat"),
            {QStringLiteral("--playback"), QStringLiteral("--raw"),
             QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(m_options.rate),
             QStringLiteral("--channels=%1").arg(m_options.channels),
             QStringLiteral("--device=%1").arg(QString::fromLatin1(kSecondSinkName)),
             QStringLiteral("--latency-msec=20"), QStringLiteral("/dev/zero")},
            clientEnvironment());
        if (!m_secondWarmer) {
            m_error = QStringLiteral("pacat did not start");
            return false;
        }
    }
    if (!m_secondSourceModule.isEmpty())
        return true;
    if (!pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                QStringLiteral("master=%1.monitor").arg(QString::fromLatin1(kSecondSinkName)),
                QStringLiteral("source_name=%1").arg(QString::fromLatin1(kSecondSourceName)),
                QStringLiteral("source_properties=device.description=%1")
                    .arg(QString::fromLatin1(kSecondSourceDescription))},
               &index)) {
        return false;
    }
    m_secondSourceModule = index.trimmed();
    return true;
}

bool PulseServer::removeSecondMicrophone()
{
    if (m_secondSourceModule.isEmpty())
        return true;
    if (!pactl({QStringLiteral("unload-module"), m_secondSourceModule}))
        return false;
    m_secondSourceModule.clear();
    return true;
}

bool PulseServer::playWav(const QString &path)
{
    return playWav(path, kSinkName);
}

// Any previous playback is ended first, so waitForPlayback() only ever tracks the last one.
bool PulseServer::playWav(const QString &path, const char *sink)
{
    terminate(m_player);
    m_player = spawn(findTool("paplay"),
                     {QStringLiteral("--device=%1").arg(QString::fromLatin1(sink)), path},
                     clientEnvironment());
    if (!m_player) {
        m_error = QStringLiteral("paplay did not start");
        return false;
    }
    return true;
}

// False without a prior playWav(), on a time-out, or when paplay crashed or exited non-zero. A
// player that has already ended is judged at once.
bool PulseServer::waitForPlayback(int timeoutMs)
{
    if (!m_player)
        return false;
    if (m_player->state() != QProcess::NotRunning && !m_player->waitForFinished(timeoutMs))
        return false;
    return m_player->exitStatus() == QProcess::NormalExit && m_player->exitCode() == 0;
}

std::optional<WavAudio> readWav(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    // A RIFF file needs "RIFF", a size and "WAVE" in its first 12 bytes, and its chunks follow
    // from offset 12.
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return std::nullopt;

    int format = 0;
    int bits = 0;
    WavAudio wav;
    qsizetype pos = 12;
    // Walks chunks made of an 8-byte header (a 4-byte id and a little-endian size) and a body. The
    // fmt chunk must come before data, because data reads the format found so far.
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        qsizetype size = le32(bytes.constData() + pos + 4);
        const qsizetype body = pos + 8;
        // Streamed WAVs (espeak-ng writing to a pipe) leave the data size unset.
        if (size > bytes.size() - body)
            size = bytes.size() - body;
        // fmt fields sit at fixed offsets: format tag at 0, channels at 2, sample rate at 4 and
        // bits per sample at 14. A fmt chunk shorter than 16 bytes is skipped.
        if (id == "fmt " && size >= 16) {
            const char *p = bytes.constData() + body;
            format = le16(p);
            wav.channels = le16(p + 2);
            wav.sampleRate = static_cast<int>(le32(p + 4));
            bits = le16(p + 14);
        } else if (id == "data") {
            if (wav.channels <= 0)
                return std::nullopt;
            const char *p = bytes.constData() + body;
            // Tag 1 is integer PCM and tag 3 is IEEE float; these two combinations are the only
            // ones read.
            const bool pcm16 = format == 1 && bits == 16;
            const bool float32 = format == 3 && bits == 32;
            if (!pcm16 && !float32)
                return std::nullopt;
            const int sampleBytes = bits / 8;
            // A trailing partial frame is dropped: 10 bytes of 16-bit stereo give 2 frames of 4
            // bytes.
            const qsizetype frames = size / (sampleBytes * wav.channels);
            wav.mono.resize(static_cast<std::size_t>(frames));
            for (qsizetype i = 0; i < frames; ++i) {
                float sum = 0.0f;
                for (int c = 0; c < wav.channels; ++c) {
                    const char *s = p + (i * wav.channels + c) * sampleBytes;
                    if (pcm16) {
                        // Scaled by 1/32768, so -32768 maps to -1.0 and 32767 to just under 1.0.
                        sum += static_cast<float>(static_cast<qint16>(le16(s))) / 32768.0f;
                    } else {
                        const quint32 raw = le32(s);
                        float v;
                        std::memcpy(&v, &raw, sizeof v);
                        sum += v;
                    }
                }
                // Each frame becomes the mean of its channels, so stereo samples 0.5 and -0.5 give
                // 0.
                wav.mono[static_cast<std::size_t>(i)] = sum / static_cast<float>(wav.channels);
            }
            return wav;
        }
        // Bodies are padded to an even length: a 9-byte chunk at offset 12 is followed by the next
        // one at 12 + 8 + 9 + 1 = 30.
        pos = body + size + (size & 1);
    }
    return std::nullopt;
}

bool makeFrenchSpeechWav(const QString &text, const QString &path, int rate, QString *error)
{
    const QString espeak = findTool("espeak-ng");
    if (espeak.isEmpty()) {
        if (error)
            *error = QStringLiteral("espeak-ng is not installed");
        return false;
    }
    // With a rate, espeak-ng writes a side file that sox resamples into path. Without one,
    // espeak-ng writes path itself.
    const QString spoken = rate > 0 ? path + QStringLiteral(".espeak.wav") : path;
    if (!runTool(espeak,
                 {QStringLiteral("-v"), QStringLiteral("fr"), QStringLiteral("-w"), spoken, text},
                 error)) {
        return false;
    }
    if (rate <= 0)
        return true;
    const QString sox = findTool("sox");
    if (sox.isEmpty()) {
        if (error)
            *error = QStringLiteral("sox is not installed");
        return false;
    }
    const bool ok =
        runTool(sox, {spoken, QStringLiteral("-r"), QString::number(rate), path}, error);
    // The side file is removed whether or not sox succeeded.
    QFile::remove(spoken);
    return ok;
}

} // namespace vesper::test
