#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace vesper::test {

/// A private, user-mode PulseAudio server for one test, with a virtual
/// microphone as its default source:
///
///   null sink "vsink" (rate/channels of Options)  ──monitor──▶  remap source "vmic"
///
/// "vmic" is a real (non-monitor) source, the server's default source; what is
/// played into "vsink" (playWav) is what a client recording "vmic" hears. A
/// silent low-latency pacat keeps the sink running so the first audio arrives in
/// tens of milliseconds, not seconds. The server has its own XDG_RUNTIME_DIR and socket;
/// nothing touches a user's sound server. Every process it starts is killed on
/// stop() or destruction (and, through PR_SET_PDEATHSIG, if the test dies).
///
/// Typical use:
///   PulseServer pulse;
///   ASSERT_TRUE(pulse.start()) << pulse.errorString();
///   pulse.useInThisProcess();          // libpulse in this process now reaches it
///   ... start capturing ...
///   pulse.playWav(path); pulse.waitForPlayback();
///
/// Methods are called from the thread that made the object (the test's main thread).
class PulseServer
{
public:
    struct Options {
        int rate = 48000;
        int channels = 1;
        /// Keep a silent stream playing into the sink.
        bool keepWarm = true;
    };

    static constexpr const char *kSinkName = "vsink";
    static constexpr const char *kSourceName = "vmic";
    static constexpr const char *kSourceDescription = "Micro-virtuel";

    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    /// True when pulseaudio, pactl, pacat, paplay and parec are installed.
    static bool isAvailable();

    /// Starts the server and waits until it answers, with the virtual
    /// microphone loaded, made the default source and delivering data
    /// (one short warm-up recording is made). False (see errorString())
    /// on failure, with nothing left running.
    bool start(const Options &options);
    bool start() { return start(Options{}); }
    /// Stops every process started here and removes the runtime directory.
    /// Restores PULSE_SERVER if useInThisProcess() changed it.
    void stop();
    bool isRunning() const;

    /// The server's private XDG_RUNTIME_DIR (made by start()).
    QString runtimeDir() const { return m_runtimeDir; }
    /// "unix:<runtimeDir>/pulse/native": the value for PULSE_SERVER.
    QString serverAddress() const;
    /// Sets PULSE_SERVER in this process's environment to this server.
    void useInThisProcess();

    /// Plays a WAV file into the virtual microphone; returns once playback has started.
    bool playWav(const QString &path);
    /// Waits for the last playWav() to end; true when it played to the end.
    bool waitForPlayback(int timeoutMs = 30000);

    /// Unloads the virtual microphone; the default source falls back to the sink's monitor.
    bool removeSource();
    /// Loads the virtual microphone again and makes it the default source.
    bool addSource();

    /// A second virtual microphone, never the default source:
    ///   null sink "vsink2" ──monitor──▶ remap source "vmic2" ("Micro-virtuel-2"),
    /// its sink kept warm as the first one is. What playWav(path, kSecondSinkName)
    /// plays is heard by "vmic2" only.
    static constexpr const char *kSecondSinkName = "vsink2";
    static constexpr const char *kSecondSourceName = "vmic2";
    static constexpr const char *kSecondSourceDescription = "Micro-virtuel-2";
    bool addSecondMicrophone();
    /// Unloads "vmic2" (its sink stays).
    bool removeSecondMicrophone();
    /// Plays a WAV file into `sink`; returns once playback has started.
    bool playWav(const QString &path, const char *sink);

    /// Runs pactl against this server; its standard output in `output`.
    bool pactl(const QStringList &args, QString *output = nullptr);

    QString errorString() const { return m_error; }

private:
    QProcessEnvironment clientEnvironment() const;
    std::unique_ptr<QProcess> spawn(const QString &program, const QStringList &args,
                                    const QProcessEnvironment &env);
    static void terminate(std::unique_ptr<QProcess> &process);
    bool fail(const QString &message);

    Options m_options;
    QString m_runtimeDir;
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_warmer;
    std::unique_ptr<QProcess> m_player;
    QString m_sourceModule;
    QString m_secondSinkModule;
    QString m_secondSourceModule;
    std::unique_ptr<QProcess> m_secondWarmer;
    std::optional<QByteArray> m_savedPulseServer; // set when useInThisProcess() changed it
    bool m_changedEnvironment = false;
    QString m_error;
};

/// Audio read from a WAV file, all channels averaged to mono, in [-1, 1].
struct WavAudio {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> mono;
};

/// Reads a PCM 16-bit or 32-bit float WAV file; nullopt when it is not one.
std::optional<WavAudio> readWav(const QString &path);

/// Speaks `text` in French with espeak-ng into a WAV file at `path`, converted
/// with sox to `rate` Hz when rate > 0. False (with a message) when a tool fails.
bool makeFrenchSpeechWav(const QString &text, const QString &path, int rate = 0,
                         QString *error = nullptr);

} // namespace vesper::test
