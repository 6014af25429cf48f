// Typing speed of the XTest back end: characters per second from the call to
// the moment the whole text is in a GTK 3 field of another process, on a
// private Xvfb with a window manager (openbox) and the French layout.
//
// Two texts of the same length alternate (their order flips at each run):
// plain letters the layout has (typed with their own keys) and accented
// French that needs the spare key codes ("é" is a key of the French layout,
// "€", "œ", "«" and "É" are not). Prints each run and the medians.
//
//   bench_typing [--runs N] [--length CHARACTERS]
#include "benchsupport.h"
#include "support/xvfbserver.h"
#include "output/gtktargetprocess.h"
#include "output/keysynthesizer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using vesper::bench::median;

namespace {

using namespace vesper;

QString repeated(const QString &piece, int length)
{
    QString text;
    while (text.size() < length)
        text += piece;
    return text.left(length);
}

/// Characters per second for one typing, or a negative number on failure.
double typeOnce(KeySynthesizer &keys, GtkTarget &target, const QString &text)
{
    if (!target.clear())
        return -1.0;
    QElapsedTimer clock;
    clock.start();
    std::optional<KeysResult> result;
    keys.typeText(text, [&](KeysResult r) { result = r; });
    if (!target.waitForText(text) || result != KeysResult::Sent)
        return -1.0;
    return static_cast<double>(text.toUcs4().size()) * 1000.0 /
           static_cast<double>(std::max<qint64>(clock.elapsed(), 1));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 10;
    int length = 600;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--runs"))
            runs = std::max(1, args.at(i + 1).toInt());
        if (args.at(i) == QLatin1String("--length"))
            length = std::max(10, args.at(i + 1).toInt());
    }
    if (!GtkTarget::available()) {
        std::fprintf(stderr, "python3 with the GTK 3 bindings is not installed\n");
        return 1;
    }
    test::XvfbServer xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    qputenv("DISPLAY", xvfb.display().toLocal8Bit());
    if (QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("fr")}) != 0) {
        std::fprintf(stderr, "setxkbmap fr failed\n");
        return 1;
    }
    QProcess windowManager;
    windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    windowManager.waitForStarted();
    auto target = std::make_unique<GtkTarget>();
    if (!target->start()) {
        std::fprintf(stderr, "the GTK field never got the focus\n");
        return 1;
    }
    std::unique_ptr<KeySynthesizer> keys = makeXTestKeySynthesizer();

    struct Text {
        const char *name;
        QString text;
        std::vector<double> rates;
    };
    Text texts[] = {
        {"letters on the layout", repeated(QStringLiteral("bonjour a tous et merci "), length), {}},
        {"accented French (spare codes)",
         repeated(QStringLiteral("Élève, où est l'œuvre « Ça » ? 42 € "), length),
         {}},
    };
    std::printf("%d runs, %d characters per text, XTest on Xvfb, French layout\n", runs, length);
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < 2; ++k) {
            Text &t = texts[(run + k) % 2];
            const double rate = typeOnce(*keys, *target, t.text);
            if (rate < 0) {
                std::fprintf(stderr, "run %d: %s did not arrive\n", run + 1, t.name);
                return 1;
            }
            t.rates.push_back(rate);
            std::printf("run %2d  %-32s %8.0f characters/s\n", run + 1, t.name, rate);
        }
    }
    for (const Text &t : texts)
        std::printf("median  %-32s %8.0f characters/s\n", t.name, median(t.rates));
    target.reset();
    windowManager.terminate();
    if (!windowManager.waitForFinished(3000))
        windowManager.kill();
    windowManager.waitForFinished(3000);
    return 0;
}
