#include "app/commandline.h"
#include "speech/transcribecommand.h"

#include <QApplication>
#include <QCoreApplication>
#include <QString>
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

const std::map<QString, Command> &commands()
{
    static const std::map<QString, Command> table{
        {QStringLiteral("--version"), {"--version", printVersion}},
        {QStringLiteral("transcribe"),
         {"transcribe [--engine whisper|sphinx] [--model PATH] FILE.wav", runTranscribeCommand}},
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
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vesper"));
    QApplication::setApplicationName(QStringLiteral("Vesper"));
    QApplication::setQuitOnLastWindowClosed(false);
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
