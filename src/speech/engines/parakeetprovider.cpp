#include "speech/engines/parakeetprovider.h"

#include "core/vesperlogger.h"
#include "speech/engines/whisperprovider.h"
#include "speech/modelfilecheck.h"

#include <parakeet.h>

#include <QElapsedTimer>
#include <QFile>

#include <utility>

#include <malloc.h>

namespace vesper {

ParakeetProvider::ParakeetProvider(const QString &modelPath)
    : SpeechProvider(QStringLiteral("Parakeet"), &ParakeetProvider::loadModelFile, QString())
{
    loadAtStart(modelPath, QStringLiteral("Parakeet: Chargement modèle ") + modelPath);
}

std::unique_ptr<ParakeetProvider> ParakeetProvider::withModel(const QString &modelPath)
{
    return std::unique_ptr<ParakeetProvider>(new ParakeetProvider(modelPath));
}

std::shared_ptr<SpeechModel> ParakeetProvider::loadModelFile(const QString &path)
{
    // Like whisper.cpp, the library trusts its file: it only sees checked ones.
    if (const std::optional<QString> problem = parakeetModelFileProblem(path)) {
        vlog(QStringLiteral("ERREUR Parakeet: Modèle invalide (%1) : %2").arg(*problem, path));
        vlog(QStringLiteral("ERREUR Parakeet: Échec chargement modèle"));
        return nullptr;
    }
    parakeet_context_params params = parakeet_context_default_params();
    params.use_gpu = true;
    const QByteArray file = QFile::encodeName(path);
    // The weights only; a state is made and freed here so that one that
    // cannot be made is known at load, as when the context came with it.
    parakeet_context *raw = parakeet_init_from_file_with_params_no_state(file.constData(), params);
    if (parakeet_state *state = raw ? parakeet_init_state(raw) : nullptr) {
        parakeet_free_state(state);
        ::malloc_trim(0);
    } else if (raw) {
        parakeet_free(std::exchange(raw, nullptr));
    }
    if (!raw) {
        vlog(QStringLiteral("ERREUR Parakeet: Échec chargement modèle"));
        return nullptr;
    }
    vlog(QStringLiteral("Parakeet: Modèle chargé ✓"));
    return std::make_shared<ParakeetModel>(std::shared_ptr<parakeet_context>(raw, parakeet_free));
}

ParakeetModel::ParakeetModel(std::shared_ptr<parakeet_context> ctx)
    : m_ctx(std::move(ctx))
{
}

ParakeetModel::~ParakeetModel()
{
    release();
}

bool ParakeetModel::prepare()
{
    if (m_state)
        return false;
    m_state = parakeet_init_state(m_ctx.get());
    if (!m_state)
        vlog(QStringLiteral("ERREUR Parakeet: Impossible de créer l'état de calcul"));
    return m_state != nullptr;
}

bool ParakeetModel::release()
{
    if (!m_state)
        return false;
    parakeet_free_state(std::exchange(m_state, nullptr));
    return true;
}

InferenceOutcome ParakeetModel::transcribe(const std::vector<float> &samples,
                                           const QString & /*languageCode: found by the model*/,
                                           ProgressClock &progress)
{
    InferenceOutcome outcome;
    prepare();
    if (!m_state) {
        outcome.status = -1;
        return outcome;
    }
    parakeet_full_params params = parakeet_full_default_params(PARAKEET_SAMPLING_GREEDY);
    params.n_threads = WhisperProvider::inferenceThreads();
    params.no_context = true;
    // Asked around the encoder and at every decoding step.
    params.abort_callback = &ProgressClock::tickAndContinue;
    params.abort_callback_user_data = &progress;
    params.progress_callback = [](parakeet_context *, parakeet_state *, int, void *clock) {
        static_cast<ProgressClock *>(clock)->tick();
    };
    params.progress_callback_user_data = &progress;
    QElapsedTimer timer;
    timer.start();
    outcome.status = parakeet_full_with_state(m_ctx.get(), m_state, params, samples.data(),
                                              static_cast<int>(samples.size()));
    outcome.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (outcome.status != 0)
        return outcome;
    std::vector<const char *> segments;
    const int n = parakeet_full_n_segments_from_state(m_state);
    for (int i = 0; i < n; ++i)
        segments.push_back(parakeet_full_get_segment_text_from_state(m_state, i));
    outcome.text = WhisperProvider::joinSegments(segments);
    return outcome;
}

} // namespace vesper
