// The whole dictation, end to end, as a user meets it: the real `vesper`
// application in its own process (its embedded model a generated test model,
// in a throw-away install layout), a private X server, a private sound server
// whose virtual microphone hears French speech from espeak-ng, the hotkey held
// through XTest, and the text typed into a focused field of another process.
#include "audio/cueplayer.h"
#include "dictationharness.h"
#include "support/shortcutsportal.h"

#include "support/pulseserver.h"
#include "support/whisperserver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>

#include <X11/keysym.h>

namespace vesper::e2e {
namespace {

const QString kSpokenText = QStringLiteral("Bonjour à tous.");

using namespace logline;

/// Index of each prefix in `lines`, in order, from `from`; -1 from the first
/// one missing onwards.
QList<int> findInOrder(const QStringList &lines, int from, const QStringList &prefixes)
{
    QList<int> at;
    int i = from;
    for (const QString &prefix : prefixes) {
        while (i >= 0 && i < lines.size() && !lines[i].startsWith(prefix))
            ++i;
        if (i < 0 || i >= lines.size()) {
            i = -1;
            at.append(-1);
            continue;
        }
        at.append(i);
        ++i;
    }
    return at;
}

int countFrom(const QStringList &lines, int from, const QString &prefix)
{
    int n = 0;
    for (int i = std::max(from, 0); i < lines.size(); ++i)
        n += lines[i].startsWith(prefix) ? 1 : 0;
    return n;
}

bool processGone(qint64 pid)
{
    return pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

class DictationE2E : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!test::PulseServer::isAvailable())
            return;
        s_pulse = new test::PulseServer;
        if (!s_pulse->start()) {
            s_error = s_pulse->errorString();
            delete s_pulse;
            s_pulse = nullptr;
            return;
        }
        s_wav = frenchSpeechWav(&s_error);
        if (const auto wav = test::readWav(s_wav))
            s_speechSamples16k = static_cast<qint64>(wav->mono.size()) * 16000 / wav->sampleRate;
    }
    static void TearDownTestSuite()
    {
        delete s_pulse;
        s_pulse = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_pulse) << "no sound server: " << s_error.toStdString();
        ASSERT_FALSE(s_wav.isEmpty()) << s_error.toStdString();
        ASSERT_TRUE(hand.ok()) << "no X display";
    }

    void TearDown() override
    {
        hand.release();
        if (s_pulse) {
            s_pulse->addSource();
            s_pulse->removeSecondMicrophone();
        }
        if (HasFailure())
            std::fprintf(stderr, "--- vesper log ---\n%s\n--- vesper output ---\n%s\n",
                         qPrintable(app.log().join(QLatin1Char('\n'))), qPrintable(app.output()));
        const QString binary = app.installedBinary();
        const qint64 appPid = app.pid();
        const qint64 targetPid = target.pid();
        app.stop();
        target.stop();
        // Nothing is left behind: neither the processes started here nor
        // anything else running the installed copy.
        EXPECT_TRUE(processGone(appPid));
        EXPECT_TRUE(processGone(targetPid));
        if (!binary.isEmpty()) {
            EXPECT_TRUE(processesRunning(binary).isEmpty());
        }
    }

    /// Launches the application, then the target window, which takes the focus.
    void launch(const char *model, bool toggleMode = false, const QString &hotkey = {})
    {
        launchWith({.model = model ? testModel(model) : QString(),
                    .toggleMode = toggleMode,
                    .pulseServer = s_pulse->serverAddress(),
                    .hotkey = hotkey});
    }
    void launchWith(const VesperApp::Options &options)
    {
        ASSERT_TRUE(app.start(options)) << app.errorString().toStdString();
        ASSERT_TRUE(target.start()) << "the target window never got the focus";
        ASSERT_TRUE(target.clear());
    }

    /// Plays the French speech into the virtual microphone, to its end.
    void speak(const char *sink = test::PulseServer::kSinkName)
    {
        ASSERT_TRUE(s_pulse->playWav(s_wav, sink)) << s_pulse->errorString().toStdString();
        ASSERT_TRUE(s_pulse->waitForPlayback());
    }

    /// One push-to-talk dictation up to its end; the index where it began.
    int dictate(const char *sink = test::PulseServer::kSinkName)
    {
        const int from = hand.pressUntilStarted();
        EXPECT_GE(from, 0) << "no session started";
        if (from < 0)
            return -1;
        speak(sink);
        hand.release();
        EXPECT_GE(app.waitForLine(kSessionEnds, from), 0) << "the session never ended";
        return from;
    }

    /// The lines of a delivered dictation, in order, from `from`, and what was
    /// delivered: the target's field, the log and one history entry agree.
    /// `dropped`: what the application drops at the start of the take (the
    /// start cue's span), which the speech played at once may fill.
    void expectDelivered(int from, int historyEntries = 1,
                         std::chrono::milliseconds dropped = std::chrono::milliseconds{0})
    {
        const QStringList lines = app.log();
        const QList<int> at =
            findInOrder(lines, from,
                        {kStart, kListening, kEnd, kCaptureEnd, kProcessing, kInferenceDone, kFinal,
                         kProcessingStart, kFormatted, kPasted, kInserted});
        EXPECT_FALSE(at.contains(-1)) << "lines out of order or missing: "
                                      << lines.mid(from).join(QLatin1Char('\n')).toStdString();
        if (at.contains(-1))
            return;

        // Whisper got the utterance, at 16 kHz (less at most its last tenth,
        // which may still be on its way through the sound server at the release).
        static const QRegularExpression samples(QStringLiteral("— (\\d+) samples"));
        const auto match = samples.match(lines[at[3]]);
        ASSERT_TRUE(match.hasMatch()) << lines[at[3]].toStdString();
        const qint64 droppedSamples16k = dropped.count() * 16;
        EXPECT_GE(match.captured(1).toLongLong() * 10, (s_speechSamples16k - droppedSamples16k) * 9)
            << lines[at[3]].toStdString();

        EXPECT_EQ(lines[at[6]], kFinal + kSpokenText);
        EXPECT_EQ(lines[at[8]], kFormatted + QLatin1Char('"') + kSpokenText + QLatin1Char('"'));

        ASSERT_TRUE(target.waitForChanges(1));
        EXPECT_EQ(target.changes().last().text, kSpokenText);
        EXPECT_EQ(target.text(), std::optional<QString>(kSpokenText));

        ASSERT_TRUE(
            waitUntil([&] { return app.history().size() >= historyEntries; }, kShortTimeoutMs))
            << "history holds " << app.history().size() << " entries";
        const QJsonArray history = app.history();
        EXPECT_EQ(history.size(), historyEntries);
        const QJsonObject entry = history.first().toObject();
        EXPECT_EQ(entry.value(QStringLiteral("originalText")).toString(), kSpokenText);
        EXPECT_EQ(entry.value(QStringLiteral("processedText")).toString(), kSpokenText);
        EXPECT_EQ(entry.value(QStringLiteral("language")).toString(), QStringLiteral("fr-FR"));
        EXPECT_GT(entry.value(QStringLiteral("duration")).toDouble(), 1.0);
    }

    static inline test::PulseServer *s_pulse = nullptr;
    static inline QString s_wav;
    static inline QString s_error;
    static inline qint64 s_speechSamples16k = 0;

    VesperApp app;
    TargetWindow target;
    Hand hand{app};
};

TEST_F(DictationE2E, PushToTalkTypesTheTranscriptAndRecordsIt)
{
    launch("text");
    const int from = dictate();
    ASSERT_GE(from, 0);
    expectDelivered(from);
    EXPECT_EQ(countFrom(app.log(), from, kStart), 1);
}

// A dictation whose words hold spoken commands, with a vocabulary file: the
// text pasted and kept in the history has the commands' signs and the
// replacement, the raw transcript is kept as heard.
TEST_F(DictationE2E, SpokenCommandsAndTheVocabularyShapeThePastedText)
{
    launch("commands");
    const QString config = app.home() + QStringLiteral("/.config/Vesper");
    ASSERT_TRUE(QDir().mkpath(config));
    QFile vocabulary(config + QStringLiteral("/vocabulary.txt"));
    ASSERT_TRUE(vocabulary.open(QIODevice::WriteOnly));
    vocabulary.write("merci => Merci beaucoup\nKubernetes\n");
    vocabulary.close();

    const int from = dictate();
    ASSERT_GE(from, 0);
    const QString heard =
        QStringLiteral("Bonjour virgule ça va point d'interrogation à la ligne merci");
    const QString pasted = QStringLiteral("Bonjour, ça va ?\nMerci beaucoup.");
    EXPECT_GE(app.waitForLine(kFinal + heard, from), 0);
    // The log line carries the line break too: its first line is the prefix.
    EXPECT_GE(app.waitForLine(
                  kFormatted + QLatin1Char('"') + pasted.section(QLatin1Char('\n'), 0, 0), from),
              0);
    EXPECT_GE(app.waitForLine(kInserted, from), 0);
    ASSERT_TRUE(target.waitForChanges(1));
    EXPECT_TRUE(target.changes().last().text.startsWith(QStringLiteral("Bonjour, ça va ?")));
    ASSERT_TRUE(waitUntil([&] { return app.history().size() >= 1; }, kShortTimeoutMs));
    const QJsonObject entry = app.history().first().toObject();
    EXPECT_EQ(entry.value(QStringLiteral("originalText")).toString(), heard);
    EXPECT_EQ(entry.value(QStringLiteral("processedText")).toString(), pasted);
}

// "vesper paste-last" pastes the last dictation again, confirmed by the
// target's read like any paste, and records nothing new.
TEST_F(DictationE2E, PasteLastPastesTheLastDictationAgain)
{
    launch("text");
    const int from = dictate();
    ASSERT_GE(from, 0);
    expectDelivered(from);
    ASSERT_TRUE(target.clear());

    const int before = static_cast<int>(app.log().size());
    EXPECT_EQ(app.runCommand({QStringLiteral("paste-last")}), 0);
    const int pasted = app.waitForLine(kPasted, before);
    EXPECT_GE(pasted, 0);
    EXPECT_GE(app.waitForLine(kInserted, before), 0);
    EXPECT_GE(app.waitForLine(QStringLiteral("Coller la dernière dictée"), before), 0);
    ASSERT_TRUE(target.waitForChanges(1));
    EXPECT_EQ(target.text(), std::optional<QString>(kSpokenText));
    EXPECT_EQ(app.history().size(), 1);
}

// A chord of the user's choice works push-to-talk in place of Alt + Super,
// which then starts nothing.
TEST_F(DictationE2E, PushToTalkWithTheChosenChord)
{
    launch("text", false, QStringLiteral("ctrl+shift+f9"));
    EXPECT_GE(app.waitForLine(QStringLiteral("Raccourci : Ctrl + Maj + F9"), 0), 0)
        << app.log().join(QLatin1Char('\n')).toStdString();

    // Alt + Super, pressed and let go: no session.
    const int before = static_cast<int>(app.log().size());
    hand.press();
    hand.release();

    hand.setKeys({XK_Control_L, XK_Shift_L, XK_F9});
    const int from = dictate();
    ASSERT_GE(from, 0);
    expectDelivered(from);
    EXPECT_EQ(countFrom(app.log(), before, kStart), 1) << "Alt + Super started a session";
}

// A damaged model file never takes the application down: cut short at several
// points, with a header byte flipped, or of another format, the application
// launches, names the file in its log, keeps running, and a dictation ends in
// an error instead of a crash. A good model chosen afterwards works.
TEST_F(DictationE2E, DamagedModelsLeaveTheApplicationRunningAndAGoodOneWorks)
{
    QFile goodFile(testModel("text"));
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    const QByteArray good = goodFile.readAll();
    QFile wavFile(s_wav);
    ASSERT_TRUE(wavFile.open(QIODevice::ReadOnly));
    QByteArray flipped = good;
    flipped[8] = static_cast<char>(flipped[8] ^ 0xff); // the audio context length
    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"cut in the header", good.left(30)},
        {"cut in the weights", good.left(good.size() / 2)},
        {"one byte short", good.left(good.size() - 1)},
        {"header byte flipped", flipped},
        {"a WAV file", wavFile.readAll()},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("model.bin"));
        QFile::remove(path);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.bytes);
        out.close();

        ASSERT_TRUE(app.start({path, false, s_pulse->serverAddress()}))
            << app.errorString().toStdString();
        const QStringList lines = app.log();
        const QStringList invalid =
            lines.filter(QStringLiteral("ERREUR Whisper: Modèle invalide ("));
        ASSERT_EQ(invalid.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(invalid[0].endsWith(QStringLiteral(") : ") + app.embeddedModelPath()))
            << invalid[0].toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("ERREUR Whisper: Échec chargement modèle")));

        // A dictation fails at its start, and the application carries on.
        const int from = static_cast<int>(lines.size());
        hand.press();
        EXPECT_GE(app.waitForLine(kCrash, from), 0);
        hand.release();
        EXPECT_TRUE(app.isRunning());
        app.stop();
    }

    // The damaged embedded model, and a good downloaded one chosen in the settings.
    app.chooseDownloadedModel(testModel("text"));
    ASSERT_TRUE(
        app.start({dir.filePath(QStringLiteral("model.bin")), false, s_pulse->serverAddress()}))
        << app.errorString().toStdString();
    // The chosen model is the one read; the damaged shipped one is not even opened.
    const QList<int> at = findInOrder(app.log(), 0,
                                      {QStringLiteral("Whisper: Changement de modèle → "),
                                       QStringLiteral("Whisper: Modèle chargé ✓")});
    ASSERT_FALSE(at.contains(-1)) << app.log().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(app.log().filter(QStringLiteral("ERREUR Whisper: Modèle invalide (")).isEmpty());
    ASSERT_TRUE(target.start()) << "the target window never got the focus";
    ASSERT_TRUE(target.clear());
    const int from = dictate();
    ASSERT_GE(from, 0);
    expectDelivered(from);
}

TEST_F(DictationE2E, EmptyTranscriptPastesNothingAndRecordsNothing)
{
    launch("silent");
    const int from = dictate();
    ASSERT_GE(from, 0);
    const QStringList lines = app.log();
    const QList<int> at = findInOrder(
        lines, from, {kStart, kListening, kCaptureEnd, kFinal, kProcessingStart, kEmpty});
    EXPECT_FALSE(at.contains(-1)) << lines.mid(from).join(QLatin1Char('\n')).toStdString();
    if (!at.contains(-1)) {
        EXPECT_TRUE(lines[at[3]].mid(kFinal.size()).trimmed().isEmpty())
            << lines[at[3]].toStdString();
    }
    EXPECT_EQ(countFrom(lines, from, QStringLiteral("Output:")), 0);
    EXPECT_EQ(countFrom(lines, from, kInserted), 0);
    EXPECT_TRUE(target.changes().isEmpty());
    EXPECT_EQ(target.text(), std::optional<QString>(QString()));
    EXPECT_TRUE(app.history().isEmpty());
    EXPECT_FALSE(QFile::exists(app.historyPath()));
}

// A Wayland session whose desktop offers the GlobalShortcuts portal (the real
// frontend on a private bus, the desktop played by a test backend): the
// application binds its shortcut at launch, and the desktop's Activated and
// Deactivated make a whole dictation, typed into the target (through XWayland,
// played here by the X server).
TEST_F(DictationE2E, PortalShortcutDictatesInAWaylandSession)
{
    if (!test::ShortcutsPortal::isAvailable())
        GTEST_SKIP() << "xdg-desktop-portal or dbus-daemon is not installed";
    test::ShortcutsPortal portal;
    ASSERT_TRUE(portal.start()) << portal.errorString().toStdString();
    app.useSession(portal.address(), QStringLiteral("wayland"));
    ASSERT_TRUE(app.start({testModel("text"), false, s_pulse->serverAddress()}))
        << app.errorString().toStdString();
    ASSERT_TRUE(target.start()) << "the target window never got the focus";
    ASSERT_TRUE(target.clear());

    const QStringList launch = app.log();
    const auto has = [&](const QString &line) { return launch.contains(line); };
    EXPECT_TRUE(has(QStringLiteral("Hotkey: raccourci du portail lié : Meta+Alt+Space")))
        << launch.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(has(QStringLiteral("Hotkey: raccourci par portail GlobalShortcuts")));
    EXPECT_TRUE(has(QStringLiteral("Hotkey: raccourci du portail enregistré avec succès")));
    ASSERT_EQ(portal.backend.asked.size(), 1);
    EXPECT_EQ(portal.backend.asked.first().properties.value(QStringLiteral("description")),
              QStringLiteral("Dictée (maintenir)"));

    const int from = static_cast<int>(app.log().size());
    ASSERT_TRUE(portal.activate(QStringLiteral("dictation")));
    ASSERT_GE(app.waitForLine(kListening, from), 0);
    speak();
    ASSERT_TRUE(portal.deactivate(QStringLiteral("dictation")));
    ASSERT_GE(app.waitForLine(kSessionEnds, from), 0);
    const QStringList lines = app.log();
    const QList<int> keys = findInOrder(lines, from,
                                        {QStringLiteral("Hotkey: Meta+Alt+Space PRESSÉ"), kStart,
                                         QStringLiteral("Hotkey: Meta+Alt+Space RELÂCHÉ"), kEnd});
    EXPECT_FALSE(keys.contains(-1)) << lines.mid(from).join(QLatin1Char('\n')).toStdString();
    expectDelivered(from);

    // The user binds other keys in the desktop's settings: the shown trigger follows.
    const int rebound = static_cast<int>(app.log().size());
    ASSERT_TRUE(portal.rebind(QStringLiteral("dictation"), QStringLiteral("Ctrl+Alt+D")));
    EXPECT_GE(app.waitForLine(QStringLiteral("Raccourci : Ctrl+Alt+D"), rebound), 0)
        << app.log().mid(rebound).join(QLatin1Char('\n')).toStdString();
}

// Toggle mode: one press starts, letting go changes nothing, a second press ends.
TEST_F(DictationE2E, ToggleModeTwoPressesMakeOneDictation)
{
    launch("text", true);
    const int from = static_cast<int>(app.log().size());
    hand.press();
    ASSERT_GE(app.waitForLine(kListening, from), 0);
    hand.release();
    speak();
    // Still listening: the release ended nothing while the speech played.
    EXPECT_EQ(countFrom(app.log(), from, kEnd), 0);

    const int second = static_cast<int>(app.log().size());
    hand.press();
    ASSERT_GE(app.waitForLine(kEnd, second), 0);
    hand.release();
    ASSERT_GE(app.waitForLine(kSessionEnds, from), 0);
    expectDelivered(from);
    EXPECT_EQ(countFrom(app.log(), from, kStart), 1);
}

// A press while the recording is being transcribed cancels the session: the
// transcript under way is dropped, nothing is typed or recorded, and the next
// dictation works and delivers only its own text.
TEST_F(DictationE2E, PressDuringProcessingCancels)
{
    launch("text");
    const int from = hand.pressUntilStarted();
    ASSERT_GE(from, 0);
    speak();
    hand.release();
    const int processing = app.waitForLine(kProcessing, from);
    ASSERT_GE(processing, 0);
    hand.press();
    const int cancel = app.waitForLine(kCancel, processing);
    ASSERT_GE(cancel, 0);
    hand.release();
    ASSERT_GE(app.waitForLine(kEndRefused, cancel), 0);
    // The inference that was running finishes, then nothing comes of it.
    const int inferred = app.waitForLine(kInferenceDone, from);
    ASSERT_GE(inferred, 0);
    EXPECT_LT(cancel, inferred) << "the transcription was over before the press arrived";

    const int next = dictate();
    ASSERT_GE(next, 0);
    const QStringList lines = app.log();
    // The cancelled session published no transcript at all.
    EXPECT_EQ(countFrom(lines.mid(0, next), from, kFinal), 0)
        << lines.mid(from, next - from).join(QLatin1Char('\n')).toStdString();
    expectDelivered(next);
    EXPECT_EQ(target.changes().size(), 1);
    EXPECT_EQ(countFrom(lines, from, kInserted), 1);
}

// Without a microphone the session fails to start and says why; once the
// microphone is back, the next dictation works.
TEST_F(DictationE2E, MissingMicrophoneFailsCleanlyAndTheNextSessionWorks)
{
    launch("text");
    ASSERT_TRUE(s_pulse->removeSource()) << s_pulse->errorString().toStdString();
    const int from = static_cast<int>(app.log().size());
    hand.press();
    const int crash = app.waitForLine({kCrash, kListening}, from);
    ASSERT_GE(crash, 0);
    EXPECT_TRUE(app.log().at(crash).startsWith(kCrash)) << app.log().at(crash).toStdString();
    EXPECT_GT(app.log().at(crash).size(), kCrash.size());
    hand.release();
    ASSERT_GE(app.waitForLine(kEndRefused, crash), 0);
    EXPECT_EQ(countFrom(app.log(), from, kListening), 0);
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(target.changes().isEmpty());

    ASSERT_TRUE(s_pulse->addSource()) << s_pulse->errorString().toStdString();
    const int next = dictate();
    ASSERT_GE(next, 0);
    expectDelivered(next);
}

// The microphone chosen in the settings is the one dictated into: the speech
// plays into it alone and is delivered. Once it is gone, the default one
// records, and the log says so.
TEST_F(DictationE2E, TheChosenMicrophoneIsDictatedIntoAndTheDefaultStandsIn)
{
    ASSERT_TRUE(s_pulse->addSecondMicrophone()) << s_pulse->errorString().toStdString();
    launchWith({.model = testModel("text"),
                .pulseServer = s_pulse->serverAddress(),
                .inputDevice = QString::fromLatin1(test::PulseServer::kSecondSourceName)});
    const int chosen = dictate(test::PulseServer::kSecondSinkName);
    ASSERT_GE(chosen, 0);
    expectDelivered(chosen);
    const QString notice =
        QStringLiteral("Audio: Micro choisi « vmic2 » absent : micro par défaut utilisé");
    EXPECT_EQ(countFrom(app.log(), chosen, notice), 0);

    ASSERT_TRUE(s_pulse->removeSecondMicrophone()) << s_pulse->errorString().toStdString();
    ASSERT_TRUE(target.clear());
    const int fallback = dictate();
    ASSERT_GE(fallback, 0);
    expectDelivered(fallback, 2);
    const QStringList lines = app.log();
    const QList<int> at = findInOrder(lines, fallback, {kStart, notice, kListening});
    EXPECT_FALSE(at.contains(-1)) << lines.mid(fallback).join(QLatin1Char('\n')).toStdString();
}

// With the sounds on, the start cue plays into the very sound server the
// microphone hears (the virtual microphone records the default sink), and
// the dictation still delivers the same words. The speech here starts at
// once, with no human pause after the cue: the take is shorter by the span
// the application drops while the cue plays.
TEST_F(DictationE2E, WithTheSoundsOnTheSameTextIsDelivered)
{
    launchWith(
        {.model = testModel("text"), .pulseServer = s_pulse->serverAddress(), .sounds = true});
    const int from = dictate();
    ASSERT_GE(from, 0);
    expectDelivered(from, 1, kStartCueDrop);
}

// An installation without any model: the dictation says a model is missing
// and the settings window opens on the model card.
TEST_F(DictationE2E, WithoutAModelTheSessionSaysSoAndOpensTheSettings)
{
    launch(nullptr);
    EXPECT_TRUE(app.log().contains(QStringLiteral("ERREUR Whisper: Aucun modèle trouvé")));
    const int from = static_cast<int>(app.log().size());
    hand.press();
    const int crash = app.waitForLine({kCrash, kListening}, from);
    ASSERT_GE(crash, 0);
    EXPECT_EQ(app.log().at(crash),
              kCrash + QStringLiteral("Aucun modèle de transcription — voir Réglages"));
    hand.release();
    ASSERT_GE(app.waitForLine(QStringLiteral("openSettings() appelé"), from), 0);
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(target.changes().isEmpty());
}

// Through the transcription server: whisper-server serves the generated
// model and the application has none of its own; the dictation reaches the
// target and the history as a local one does.
TEST_F(DictationE2E, ThroughTheTranscriptionServerWithoutALocalModel)
{
    test::WhisperServer server;
    ASSERT_TRUE(server.start(QStringLiteral(VESPER_WHISPER_SERVER), testModel("text")));
    ASSERT_TRUE(app.start(
        {.model = QString(),
         .pulseServer = s_pulse->serverAddress(),
         .settings = "speechEngine=server\nserverUrl=" + server.address().toUtf8() + "\n"}))
        << app.errorString().toStdString();
    ASSERT_TRUE(target.start()) << "the target window never got the focus";
    ASSERT_TRUE(target.clear());
    const int from = dictate();
    ASSERT_GE(from, 0);
    EXPECT_GE(app.waitForLine(QStringLiteral("Serveur: ["), from), 0);
    EXPECT_GE(app.waitForLine(kInserted, from), 0)
        << app.log().mid(from).join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(target.waitForChanges(1));
    EXPECT_EQ(target.text(), std::optional<QString>(kSpokenText));
    // The entry is saved once the delivery is over, which may come after
    // the target shows the text.
    EXPECT_TRUE(waitUntil([&] { return app.history().size() == 1; }, kShortTimeoutMs))
        << "history holds " << app.history().size() << " entries";
}

} // namespace
} // namespace vesper::e2e
