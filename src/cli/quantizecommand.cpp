/*
 * Runs `vesper quantize`. It takes the value after --type and treats every other argument as a
 * file, then starts a ModelQuantizer and spins the event loop until its finished signal sets the
 * exit code.
 */
#include "cli/quantizecommand.h"

#include "speech/modelquantizer.h"

#include <QCoreApplication>

#include <cstdio>

namespace vesper {

int runQuantizeCommand(const QStringList &args)
{
    QString type;
    QStringList files;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--type") && i + 1 < args.size())
            type = args[++i];
        else
            files << args[i];
    }
    if (files.size() != 2 || !ModelQuantizer::isKnownType(type)) {
        std::fprintf(stderr, "usage: vesper quantize --type q8_0|q5_0 IN OUT\n");
        return 2;
    }
    ModelQuantizer quantizer(QCoreApplication::applicationDirPath());
    int status = 1;
    QObject::connect(&quantizer, &ModelQuantizer::finished, [&status](const QString &error) {
        if (error.isEmpty())
            status = 0;
        else
            std::fprintf(stderr, "vesper quantize: %s\n", qPrintable(error));
        QCoreApplication::exit(status);
    });
    int shown = -1;
    QObject::connect(&quantizer, &ModelQuantizer::progressChanged, [&shown](double fraction) {
        const int percent = static_cast<int>(fraction * 100.0);
        // Prints once per tens bucket. Because shown starts at −1 and −1 / 10 is 0 in C++,
        // progress from 0 to 9 % prints nothing, and the first line is 10 %.
        if (percent / 10 != shown / 10) {
            std::fprintf(stderr, "%d%%\n", percent);
            shown = percent;
        }
    });
    quantizer.start(files[0], files[1], type);
    return QCoreApplication::exec();
}

} // namespace vesper
