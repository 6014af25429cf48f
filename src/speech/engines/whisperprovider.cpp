/*
 * Loads whisper.cpp models and runs transcriptions with them. loadModelFile runs the model file
 * check, builds a context without a state, and retries on the CPU when a GPU load fails. The
 * resulting WhisperModel makes one whisper state on demand through prepare() and frees it in
 * release() or its destructor. Every transcription goes through runInference: it builds the prompt
 * from the language's own prompt, the user's terms that fit the token budget and the tail of the
 * text so far, takes its decoding parameters from fullParams, and joins the segment texts. Apart
 * from the thread count, computed once, the static helpers keep no state.
 */
#include "speech/engines/whisperprovider.h"

#include "core/languages.h"
#include "core/vesperlogger.h"
#include "models/embeddedmodel.h"
#include "speech/computedevice.h"
#include "speech/cputopology.h"
#include "speech/modelfilecheck.h"

#include <whisper.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <utility>

#include <malloc.h>

namespace vesper {

// Punctuated, accented French; promptFor gives it as whisper's initial prompt for every French
// language code and gives no prompt for any other language.
const char *const WhisperProvider::kFrenchPrompt =
    "Bonjour, voici une dictée en français. Les phrases sont ponctuées correctement, avec des "
    "virgules, des points, et des majuscules appropriées. C'est-à-dire que l'orthographe est "
    "soignée et les accents sont présents.";

WhisperProvider::WhisperProvider(QObject *parent)
    : WhisperProvider(QCoreApplication::applicationDirPath(), parent)
{
}

WhisperProvider::WhisperProvider(const QString &applicationDir, QObject *parent)
    : SpeechProvider(QStringLiteral("Whisper"), &WhisperProvider::loadModelFile, applicationDir,
                     parent)
{
    // Without a shipped model, loadAtStart is never called; the error is logged and nothing else
    // happens.
    if (const auto shipped = findShippedModel(applicationDir))
        loadAtStart(shipped->path, shipped->announcement());
    else
        vlog(QStringLiteral("ERREUR Whisper: Aucun modèle trouvé"));
}

WhisperProvider::WhisperProvider(ExplicitModel, const QString &modelPath)
    : SpeechProvider(QStringLiteral("Whisper"), &WhisperProvider::loadModelFile, QString())
{
    // The base gets an empty application folder, so the model can only come from `modelPath`.
    loadAtStart(modelPath, QStringLiteral("Whisper: Chargement modèle ") + modelPath);
}

std::unique_ptr<WhisperProvider> WhisperProvider::withModel(const QString &modelPath)
{
    // std::make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<WhisperProvider>(new WhisperProvider(ExplicitModel{}, modelPath));
}

std::shared_ptr<SpeechModel> WhisperProvider::loadModelFile(const QString &path)
{
    // whisper.cpp trusts the file it is given and may stop the whole process
    // on a damaged one: it only ever sees files that passed the check.
    if (const std::optional<QString> problem = whisperModelFileProblem(path)) {
        vlog(QStringLiteral("ERREUR Whisper: Modèle invalide (%1) : %2").arg(*problem, path));
        vlog(QStringLiteral("ERREUR Whisper: Échec chargement modèle"));
        return nullptr;
    }
    const ComputeDevice &device = computeDevice();
    // A non-empty fallback means the chosen device is already the CPU; it is only logged here.
    if (!device.fallback.isEmpty())
        vlog(QStringLiteral("Whisper: %1 — repli sur le CPU").arg(device.fallback));
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = device.gpu;
    // Flash attention is requested on every device, and the success message below names it.
    params.flash_attn = true;
    const QByteArray file = QFile::encodeName(path);
    // The weights only: the state is made for the takes (WhisperModel::prepare).
    // One is made and freed here so that a device that cannot hold it is
    // known at once, as when the context came with its state.
    const auto load = [&file](const whisper_context_params &p) -> whisper_context * {
        whisper_context *ctx = whisper_init_from_file_with_params_no_state(file.constData(), p);
        if (!ctx)
            return nullptr;
        whisper_state *state = whisper_init_state(ctx);
        if (!state) {
            whisper_free(ctx);
            return nullptr;
        }
        // The trial state is freed at once. malloc_trim(0) hands the freed heap pages back to the
        // system so the trial allocation does not stay in the process's footprint.
        whisper_free_state(state);
        ::malloc_trim(0);
        return ctx;
    };
    whisper_context *raw = load(params);
    QString used = device.name;
    // Only a failed GPU load is retried, once, on the CPU. A failure with use_gpu already false is
    // final. For example, with device.gpu true and a first load that returns null, the code logs,
    // clears use_gpu, loads again and reports "CPU".
    if (!raw && params.use_gpu) {
        vlog(QStringLiteral("Whisper: Échec du chargement sur %1 — repli sur le CPU").arg(used));
        params.use_gpu = false;
        raw = load(params);
        used = QStringLiteral("CPU");
    }
    if (!raw) {
        vlog(QStringLiteral("ERREUR Whisper: Échec chargement modèle"));
        return nullptr;
    }
    vlog(QStringLiteral("Whisper: Modèle chargé ✓ (%1 + Flash Attention)").arg(used));
    // whisper_free is the deleter, so the context lives as long as any WhisperModel or copy of its
    // pointer holds it.
    return std::make_shared<WhisperModel>(std::shared_ptr<whisper_context>(raw, whisper_free));
}

WhisperModel::WhisperModel(std::shared_ptr<whisper_context> ctx)
    : m_ctx(std::move(ctx))
{
}

WhisperModel::~WhisperModel()
{
    release();
}

bool WhisperModel::prepare()
{
    // False both when a state already exists and when creating one fails. Callers that need the
    // state test m_state afterwards, as transcribePart does.
    if (m_state)
        return false;
    m_state = whisper_init_state(m_ctx.get());
    if (!m_state)
        vlog(QStringLiteral("ERREUR Whisper: Impossible de créer l'état de calcul"));
    return m_state != nullptr;
}

bool WhisperModel::release()
{
    if (!m_state)
        return false;
    // std::exchange nulls the pointer before the free, so a second release() or the destructor
    // returns false and frees nothing.
    whisper_free_state(std::exchange(m_state, nullptr));
    return true;
}

InferenceOutcome WhisperModel::transcribe(const std::vector<float> &samples,
                                          const QString &languageCode, ProgressClock &progress)
{
    return transcribePart(samples, languageCode, QString(), progress);
}

InferenceOutcome WhisperModel::transcribePart(const std::vector<float> &samples,
                                              const QString &languageCode,
                                              const QString &previousText, ProgressClock &progress)
{
    // An existing state is reused, so prepare()'s result is ignored. Only a state still missing
    // afterwards is a failure, reported as status -1 with no text.
    prepare();
    if (!m_state) {
        InferenceOutcome failed;
        failed.status = -1;
        return failed;
    }
    // The state stays allocated after the call, until release(). The language guard releases it
    // right after its second hearing.
    return WhisperProvider::runInference(m_ctx.get(), samples, languageCode, &progress, m_state,
                                         m_terms, previousText);
}

int WhisperProvider::inferenceThreads()
{
    // On the CPU every physical core helps (a hyper-thread of a busy core
    // only slows the others); a GPU does the heavy work with a few.
    static const int threads = [] {
        const int cores = availablePhysicalCores();
        return computeDevice().gpu ? std::min(cores, kPreferredThreads) : cores;
    }();
    return threads;
}

const char *WhisperProvider::promptFor(const QString &languageCode)
{
    return isFrenchLanguage(languageCode) ? kFrenchPrompt : nullptr;
}

whisper_full_params WhisperProvider::fullParams(const char *language, const char *prompt)
{
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    // n_max_text_ctx keeps only the last kPromptContext tokens of the prompt; runInference widens
    // it by the tokens the user's terms take.
    params.beam_search.beam_size = 5;
    params.n_threads = inferenceThreads();
    params.n_max_text_ctx = kPromptContext;
    params.translate = false;
    params.no_timestamps = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.initial_prompt = prompt;
    params.carry_initial_prompt = true;
    params.language = language;
    params.suppress_blank = true;
    params.suppress_nst = false;
    // Decoding starts greedy-free at temperature 0; whisper.cpp retries a window at higher
    // temperatures, in steps of 0.2, when the result crosses the entropy threshold.
    params.temperature = 0.0f;
    params.temperature_inc = 0.2f;
    params.entropy_thold = 2.4f;
    params.no_speech_thold = 0.6f;
    return params;
}

QByteArray WhisperProvider::promptWithTerms(whisper_context *ctx, const char *base,
                                            const QStringList &terms, int *termTokens)
{
    *termTokens = 0;
    const QByteArray prefix = base ? QByteArray(base) : QByteArray();
    if (terms.isEmpty())
        return prefix;
    // Half the model's text context, minus what stays reserved for the rest of the prompt. For
    // example, a text context of 448 gives 224 − 64 = 160 tokens for the terms.
    const int budget = whisper_n_text_ctx(ctx) / 2 - kPromptContext;
    std::vector<whisper_token> buffer;
    const auto tokens = [ctx, &buffer](const QByteArray &text) {
        // Never more tokens than bytes: the buffer always holds them.
        buffer.resize(static_cast<std::size_t>(text.size()) + 1);
        return whisper_tokenize(ctx, text.constData(), buffer.data(),
                                static_cast<int>(buffer.size()));
    };
    QByteArray list;
    // Each candidate is the whole list so far plus one more term, tokenised with the leading space
    // and final full stop it will have in the prompt. So `needed` is the full cost of the list:
    // terms "Vesper" then "Qt" try " Vesper." and then " Vesper, Qt.".
    for (const QString &term : terms) {
        const QByteArray candidate = list.isEmpty() ? term.toUtf8() : list + ", " + term.toUtf8();
        const int needed = tokens(QByteArray(" ") + candidate + ".");
        // The first term that does not fit ends the list; shorter terms after it are not tried.
        if (needed > budget)
            break; // the most recent words first: the older ones wait
        list = candidate;
        *termTokens = needed;
    }
    if (list.isEmpty())
        return prefix;
    // With no base prompt, terms "Vesper" and "Qt" give "Vesper, Qt."; with a base, they follow it
    // after one space.
    return prefix.isEmpty() ? list + "." : prefix + " " + list + ".";
}

QString WhisperProvider::joinSegments(const std::vector<const char *> &segments)
{
    QByteArray joined;
    // Null segment pointers are skipped and nothing goes between segments; trimmed() then removes
    // the whitespace at both ends.
    for (const char *segment : segments) {
        if (segment)
            joined += segment;
    }
    return QString::fromUtf8(joined).trimmed();
}

InferenceOutcome WhisperProvider::runInference(whisper_context *ctx,
                                               const std::vector<float> &samples,
                                               const QString &languageCode, ProgressClock *progress,
                                               whisper_state *state, const QStringList &terms,
                                               const QString &previousText)
{
    InferenceOutcome outcome;
    const char *basePrompt = promptFor(languageCode);
    int termTokens = 0;
    QByteArray prompt = promptWithTerms(ctx, basePrompt, terms, &termTokens);
    // A part of a long take: the text so far comes last, nearest the words.
    if (!previousText.isEmpty()) {
        if (!prompt.isEmpty())
            prompt += ' ';
        // Only the last kPromptContextChars characters, after one space, so the words nearest the
        // new audio end the prompt.
        prompt += previousText.right(kPromptContextChars).toUtf8();
    }
    // A null prompt when nothing was built, so whisper gets no initial prompt. `prompt` lives
    // until the function returns, which covers the whisper call.
    whisper_full_params params = fullParams(whisperLanguageFor(languageCode),
                                            prompt.isEmpty() ? nullptr : prompt.constData());
    // Widening the kept context by the terms' tokens lets the terms stay without pushing out the
    // last kPromptContext tokens of the other text.
    params.n_max_text_ctx += termTokens;
    if (progress) {
        // whisper.cpp reports before each encoder run and after it, and at
        // every decoding step: a working inference keeps ticking.
        params.abort_callback = &ProgressClock::tickAndContinue;
        params.abort_callback_user_data = progress;
        // whisper.cpp reads true from abort_callback as stop but true from encoder_begin_callback
        // as go; the negation makes both stop on the same answer from the clock.
        params.encoder_begin_callback = [](whisper_context *, whisper_state *, void *clock) {
            return !ProgressClock::tickAndContinue(clock);
        };
        params.encoder_begin_callback_user_data = progress;
        params.progress_callback = [](whisper_context *, whisper_state *, int, void *clock) {
            ProgressClock::tickAndContinue(clock);
        };
        params.progress_callback_user_data = progress;
    }
    QElapsedTimer timer;
    timer.start();
    outcome.language = QString::fromLatin1(params.language);
    outcome.prompt = QString::fromUtf8(params.initial_prompt);
    const int count = static_cast<int>(samples.size());
    outcome.status = state ? whisper_full_with_state(ctx, state, params, samples.data(), count)
                           : whisper_full(ctx, params, samples.data(), count);
    // Only the whisper call itself is timed, not the prompt building.
    outcome.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    // A failed run returns its status, language, prompt and time, with empty text.
    if (outcome.status != 0)
        return outcome;
    std::vector<const char *> segments;
    const int n = state ? whisper_full_n_segments_from_state(state) : whisper_full_n_segments(ctx);
    for (int i = 0; i < n; ++i)
        segments.push_back(state ? whisper_full_get_segment_text_from_state(state, i)
                                 : whisper_full_get_segment_text(ctx, i));
    outcome.text = joinSegments(segments);
    return outcome;
}

} // namespace vesper
