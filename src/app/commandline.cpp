#include "app/commandline.h"

#include "app/appdelegate.h"
#include "app/controlcommands.h"
#include "app/doctorcommand.h"
#include "app/quitsignals.h"
#include "app/singleinstance.h"
#include "cli/quantizecommand.h"
#include "cli/transcribecommand.h"
#include "cli/transcriptoutput.h"
#include "core/languages.h"
#include "desktop/applicationidentity.h"
#include "desktop/desktopsession.h"
#include "store/settingsstore.h"
#include "store/vocabularyfile.h"
#include "text/dictationtextservice.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <map>

namespace vesper {

namespace {

struct Command {
    const char *usage;
    std::function<int(const QStringList &args)> run;
};

int printVersion(const QStringList &)
{
    std::printf("vesper %s\n", VESPER_VERSION);
    return 0;
}

// Reads all of standard input (UTF-8), prints it as a dictation would be
// pasted (the cleanup, the spoken commands if on, the vocabulary's
// replacements) and one line feed. `--language CODE` as the "Langue" setting.
int runCleanup(const QStringList &args)
{
    QString language = QStringLiteral("fr-FR");
    if (args.size() == 2 && args.at(0) == QLatin1String("--language") &&
        dictationLanguageIndex(args.at(1)) >= 0) {
        language = args.at(1);
    } else if (!args.isEmpty()) {
        std::fprintf(stderr, "usage: vesper cleanup [--language fr-FR|en-US|en-GB|es-ES|de-DE|"
                             "it-IT|pt-BR]\n");
        return 2;
    }
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vesper cleanup: cannot read standard input\n");
        return 1;
    }
    const QByteArray bytes = input.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        std::fprintf(stderr, "vesper cleanup: standard input is not valid UTF-8\n");
        return 1;
    }
    // The log (a malformed vocabulary line, say) goes to standard error.
    StdoutForTranscript output;
    VocabularyFile vocabulary;
    const bool spokenCommands = SettingsStore::shared().spokenCommands();
    DictationTextService service([&vocabulary, spokenCommands] {
        return DictationTextService::Options{
            spokenCommands, std::make_shared<const VocabularyReplacer>(*vocabulary.current())};
    });
    output.print(processTextFor(service, text, language));
    return 0;
}

// Sends a control command to the running instance over its socket.
int runControlCommand(const QString &name)
{
    SingleInstance instance;
    if (const auto error = instance.send(name)) {
        std::fprintf(stderr, "vesper %s: Vesper is not running, or did not answer (%s)\n",
                     qPrintable(name), qPrintable(*error));
        return 1;
    }
    return 0;
}

const std::map<QString, Command> &commands()
{
    static const std::map<QString, Command> table{
        {QStringLiteral("--version"), {"--version", printVersion}},
        {QStringLiteral("cleanup"),
         {"cleanup [--language CODE]  reads a transcript on standard input, prints it as "
          "pasted",
          runCleanup}},
        {QStringLiteral("press"),
         {"press        starts a dictation in the running Vesper, as the hotkey's press",
          [](const QStringList &) { return runControlCommand(QStringLiteral("press")); }}},
        {QStringLiteral("release"),
         {"release      ends it, as the hotkey's release (bind both for push-to-talk)",
          [](const QStringList &) { return runControlCommand(QStringLiteral("release")); }}},
        {QStringLiteral("toggle"),
         {"toggle       starts or ends a dictation in the running Vesper",
          [](const QStringList &) { return runControlCommand(QStringLiteral("toggle")); }}},
        {QStringLiteral("cancel"),
         {"cancel       drops the dictation under way in the running Vesper",
          [](const QStringList &) { return runControlCommand(QStringLiteral("cancel")); }}},
        {QStringLiteral("paste-last"),
         {"paste-last   pastes the last dictation again into the focused application",
          [](const QStringList &) { return runControlCommand(QStringLiteral("paste-last")); }}},
        {QStringLiteral("doctor"),
         {"doctor       prints the session, the back ends chosen and what is missing",
          runDoctorCommand}},
        {QStringLiteral("transcribe"),
         {"transcribe [--engine whisper|parakeet|sphinx] [--model PATH] FILE.wav",
          runTranscribeCommand}},
        {QStringLiteral("quantize"),
         {"quantize --type q8_0|q5_0 IN OUT   a smaller copy of a Whisper or Parakeet model",
          runQuantizeCommand}},
    };
    return table;
}

int printUsage(std::FILE *out)
{
    std::fprintf(out, "usage: vesper [command]\n\nWith no command, starts the dictation "
                      "application.\n\nCommands:\n");
    for (const auto &[name, command] : commands())
        std::fprintf(out, "  %s\n", command.usage);
    return out == stderr ? 2 : 0;
}

int runApplication(int argc, char **argv)
{
    // The windows' platform is chosen before the toolkit starts: on Wayland
    // they stay on XWayland when it exists (see chooseBackends).
    const BackendChoice early = chooseBackends(readSessionEnvironment());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && early.qtPlatform == QLatin1String("xcb"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // Two small windows of flat shapes and text, painted with QPainter: the
    // software scene graph draws them alike and saves loading an OpenGL stack
    // (Mesa's software GL with LLVM on machines without a GPU: some 50 MB)
    // and a GL context per window. QT_QUICK_BACKEND or QSG_RHI_BACKEND still
    // choose another.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") &&
        qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vesper"));
    QApplication::setApplicationName(QStringLiteral("Vesper"));
    QApplication::setApplicationVersion(QStringLiteral(VESPER_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    // One Vesper per user: a second start brings the running one's settings
    // forward and leaves.
    SingleInstance instance;
    if (!instance.acquire()) {
        if (const auto error = instance.send(QStringLiteral("show"))) {
            std::fprintf(stderr, "vesper: already running, but it did not answer: %s\n",
                         qPrintable(*error));
            return 1;
        }
        return 0;
    }

    // From here on SIGTERM, SIGINT and SIGHUP end Vesper as the tray's
    // "Quitter" does, from the event loop (a signal before it waits there).
    QuitSignals quitSignals;
    ApplicationIdentity::establish(QDBusConnection::sessionBus()); // before any portal request
    AppDelegate delegate;
    QObject::connect(
        &quitSignals, &QuitSignals::received, &delegate,
        [&delegate](int signalNumber) { delegate.quit(QuitSignals::name(signalNumber)); });
    delegate.controlCommands().registerOn(instance);
    delegate.launch();
    // The delegate, then the instance's lock and socket, then the toolkit
    // (which hands the clipboard it holds to a clipboard manager) end in turn.
    return QApplication::exec();
}

} // namespace

int runMain(int argc, char **argv)
{
    if (argc < 2)
        return runApplication(argc, argv);

    const QString name = QString::fromLocal8Bit(argv[1]);
    if (name == QLatin1String("--help") || name == QLatin1String("-h"))
        return printUsage(stdout);
    const auto it = commands().find(name);
    if (it == commands().end()) {
        std::fprintf(stderr, "vesper: unknown command '%s'\n", argv[1]);
        return printUsage(stderr);
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vesper"));
    QCoreApplication::setApplicationName(QStringLiteral("Vesper"));
    QStringList args = QCoreApplication::arguments().mid(2);
    return it->second.run(args);
}

} // namespace vesper
