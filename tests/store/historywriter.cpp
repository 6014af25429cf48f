// Helper of the crash test: adds entries to the history at the path given,
// one after the other, and reports on standard output the number of each
// entry once its add() has returned. The test kills it at a random moment.
#include "store/dictationhistory.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: history_writer HISTORY.json RUN COUNT\n");
        return 2;
    }
    vesper::DictationHistory history(QString::fromLocal8Bit(argv[1]));
    const QString run = QString::fromLocal8Bit(argv[2]);
    const int count = std::stoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        history.add(QStringLiteral("brut %1/%2").arg(run).arg(i),
                    QStringLiteral("Texte %1/%2.").arg(run).arg(i), QStringLiteral("fr-FR"), 1.5);
        // Unbuffered: what the test reads is exactly what has returned.
        const std::string line = std::to_string(i) + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != ssize_t(line.size()))
            return 1;
    }
    return 0;
}
