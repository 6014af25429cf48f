// The user's words, per dictation and per file read:
//   build/bin/bench_words --benchmark_enable_random_interleaving=true
//   (medians of 9 repetitions, the compared runs interleaved)
// - BM_VocabularyLoad: reading and parsing a 10 000-line vocabulary file and
//   building its replacer (done when the file changed, at a session's start);
// - BM_Dictation/0 and /1: one dictation's text without and with that
//   vocabulary and the spoken commands (the cleanup included), alternated;
// - BM_LanguageCheck: what the check of a Parakeet transcript adds.
#include "speech/languageidentifier.h"
#include "store/vocabularyfile.h"
#include "text/dictationtextservice.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace vesper;

const char *kDictation =
    "euh bonjour virgule je voulais dire que le déploiement kubernetes de chat gpt est prêt "
    "point à la ligne on se voit demain avec le docteur lefevre point d'interrogation";

/// 10 000 lines: half terms, half replacements of one to three variants.
QByteArray vocabularyText()
{
    QByteArray text = "# generated\n";
    for (int i = 0; i < 10000; ++i) {
        if (i % 2 == 0) {
            text += "Terme" + QByteArray::number(i) + " Numéro\n";
        } else {
            text += "variante " + QByteArray::number(i) + ", var" + QByteArray::number(i);
            if (i % 3 == 0)
                text += ", autre forme " + QByteArray::number(i);
            text += " => Écriture" + QByteArray::number(i) + "\n";
        }
    }
    text += "chat gpt, chatgpt => ChatGPT\nkubernetes => Kubernetes\n"
            "docteur lefevre => Dr Lefèvre\n";
    return text;
}

struct VocabularyOnDisk {
    QTemporaryDir dir;
    QString path = dir.path() + QStringLiteral("/vocabulary.txt");
    VocabularyOnDisk()
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(vocabularyText());
    }
};

void BM_VocabularyLoad(benchmark::State &state)
{
    VocabularyOnDisk disk;
    for (auto _ : state) {
        VocabularyFile file(disk.path);
        VocabularyReplacerCache cache(file);
        benchmark::DoNotOptimize(cache.current());
    }
}
BENCHMARK(BM_VocabularyLoad)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_Dictation(benchmark::State &state)
{
    const bool withWords = state.range(0) != 0;
    VocabularyOnDisk disk;
    VocabularyFile file(disk.path);
    VocabularyReplacerCache cache(file);
    const std::shared_ptr<const VocabularyReplacer> replacer =
        withWords ? cache.current() : nullptr;
    DictationTextService service([withWords, replacer] {
        return DictationTextService::Options{withWords, replacer};
    });
    const QString input = QString::fromUtf8(kDictation);
    for (auto _ : state)
        benchmark::DoNotOptimize(processTextFor(service, input, QStringLiteral("fr-FR")));
}
BENCHMARK(BM_Dictation)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_LanguageCheck(benchmark::State &state)
{
    const QString text = QStringLiteral("Hello everyone, I think this is a good idea for the "
                                        "meeting tomorrow, see you there.");
    for (auto _ : state)
        benchmark::DoNotOptimize(identifyLanguage(text));
}
BENCHMARK(BM_LanguageCheck)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
