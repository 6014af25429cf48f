// Cost of one transcript cleanup, for a short and a paragraph-long dictation.
#include "text/transcriptcleanupservice.h"

#include <QRegularExpression>

#include <benchmark/benchmark.h>

namespace {

// French dictation with hesitations and a second sentence after a period; each iteration cleans
// this same text.
const char *kShort = "euh, du coup je pense que, hum, c'est bon. Bon alors on y va";

void BM_CleanupShort(benchmark::State &state)
{
    // The service is built outside the timed loop, so only processText is measured.
    vesper::TranscriptCleanupService service;
    const QString input = QString::fromUtf8(kShort);
    for (auto _ : state)
        benchmark::DoNotOptimize(service.processText(input));
}
BENCHMARK(BM_CleanupShort);

void BM_CleanupParagraph(benchmark::State &state)
{
    vesper::TranscriptCleanupService service;
    QString input;
    // Ten copies of the short text, each followed by another sentence, make an input roughly ten
    // times longer.
    for (int i = 0; i < 10; ++i)
        input += QString::fromUtf8(kShort) + QStringLiteral(". En fait, ben voilà genre. ");
    for (auto _ : state)
        benchmark::DoNotOptimize(service.processText(input));
    // QString stores UTF-16, two bytes per code unit, so the bytes per iteration are input.size()
    // * 2.
    state.SetBytesProcessed(state.iterations() * input.size() * 2);
}
BENCHMARK(BM_CleanupParagraph);

/// What compiling the 28 expressions on every call would cost on top.
void BM_CompileExpressions(benchmark::State &state)
{
    vesper::TranscriptCleanupService service;
    for (auto _ : state) {
        // Each pure filler becomes a word-bounded pattern that also takes the spaces and one
        // optional comma after it.
        for (const QString &w : service.pureFillers) {
            QRegularExpression re(QStringLiteral("\\b") + w + QStringLiteral("\\b\\s*,?\\s*"),
                                  QRegularExpression::CaseInsensitiveOption |
                                      QRegularExpression::UseUnicodePropertiesOption);
            // optimize() compiles the pattern now rather than at its first match, so the loop
            // measures compilation.
            re.optimize();
            benchmark::DoNotOptimize(re);
        }
        for (const QString &p : service.startFillers) {
            // Start fillers match only at the text's start or after sentence-ending punctuation
            // and one whitespace.
            QRegularExpression re(QStringLiteral("(?:^|(?<=[\\.!?]\\s))\\s*") + p +
                                      QStringLiteral("\\s*,?\\s*"),
                                  QRegularExpression::CaseInsensitiveOption |
                                      QRegularExpression::UseUnicodePropertiesOption);
            re.optimize();
            benchmark::DoNotOptimize(re);
        }
    }
}
BENCHMARK(BM_CompileExpressions);

} // namespace

BENCHMARK_MAIN();
