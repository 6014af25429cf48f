#include "speech/modelhost.h"

#include "core/vesperlogger.h"
#include "models/embeddedmodel.h"

#include <QElapsedTimer>
#include <QMetaObject>

#include <malloc.h>

namespace vesper {

ModelHost::ModelHost(QString engine, SpeechModelLoader loader, QString applicationDir,
                     QObject *parent)
    : QObject(parent)
    , m_engine(std::move(engine))
    , m_loader(std::move(loader))
    , m_applicationDir(std::move(applicationDir))
{
    m_modelThread.setMaxThreadCount(1);
    m_loadPool.setMaxThreadCount(1);
    m_stateKeepAlive.setSingleShot(true);
    m_stateKeepAlive.setInterval(kStateKeepAlive);
    connect(&m_stateKeepAlive, &QTimer::timeout, this, &ModelHost::releaseState);
    m_unloadTimer.setSingleShot(true);
    connect(&m_unloadTimer, &QTimer::timeout, this, &ModelHost::unloadForIdle);
}

ModelHost::~ModelHost()
{
    stopWork();
}

void ModelHost::stopWork()
{
    // Queued work is dropped; the work under way finishes first (it holds
    // the model and posts to this object).
    m_modelThread.clear();
    m_modelThread.waitForDone();
    m_loadPool.clear();
    m_loadPool.waitForDone();
}

QString ModelHost::engine() const
{
    return m_model ? m_model->engine() : m_engine;
}

std::optional<QString> ModelHost::embeddedModelPath(const QString &filename) const
{
    if (const auto shipped = findEmbeddedModel(filename, m_applicationDir))
        return shipped->path;
    return std::nullopt;
}

void ModelHost::setModel(std::shared_ptr<SpeechModel> model)
{
    modelRequested();
    const bool replaced = static_cast<bool>(model);
    if (model) {
        // Work still under way keeps its own reference to the old model.
        m_model = std::move(model);
        m_unloadedPath.clear();
        m_progress.tick();
    }
    modelSettled(replaced);
}

void ModelHost::loadAtStart(const QString &path, const QString &announcement)
{
    vlog(announcement);
    setModel(loadModel(path));
}

bool ModelHost::switchModel(const QString &path)
{
    vlog(engine() + QStringLiteral(": Changement de modèle → ") + path);
    auto fresh = loadModel(path);
    const bool loaded = static_cast<bool>(fresh);
    if (loaded)
        m_modelPath = path;
    if (!loaded && m_model)
        vlog(engine() + QStringLiteral(": Modèle précédent conservé"));
    setModel(std::move(fresh));
    return loaded;
}

void ModelHost::switchModelInBackground(const QString &path, std::function<void(bool loaded)> done)
{
    vlog(engine() + QStringLiteral(": Changement de modèle → ") + path);
    const quint64 generation = ++m_switchGeneration;
    ++m_pendingSwitches;
    // A take may start before the model is ready: its sound is kept.
    modelRequested();
    // The pool is waited for before this object goes, so the queued call
    // below always has a live receiver.
    m_loadPool.start(
        [this, path, generation, hook = m_beforeBackgroundLoad, done = std::move(done)]() mutable {
            if (hook)
                hook();
            // The model crosses to the owner thread under a lock of ours, not
            // only through Qt's event queue, so race checkers see the hand-over too.
            auto handover = std::make_shared<ModelHandover>();
            {
                auto loaded = loadModel(path);
                std::lock_guard lock(handover->mutex);
                handover->model = std::move(loaded);
            }
            QMetaObject::invokeMethod(
                this,
                [this, path, generation, handover, done = std::move(done)]() mutable {
                    std::shared_ptr<SpeechModel> fresh;
                    {
                        std::lock_guard lock(handover->mutex);
                        fresh = std::move(handover->model);
                    }
                    --m_pendingSwitches;
                    const bool latest = generation == m_switchGeneration;
                    const bool loaded = fresh && latest;
                    if (!fresh && m_model)
                        vlog(engine() + QStringLiteral(": Modèle précédent conservé"));
                    if (loaded)
                        m_modelPath = path;
                    setModel(loaded ? std::move(fresh) : nullptr);
                    if (done)
                        done(loaded);
                },
                Qt::QueuedConnection);
        });
}

void ModelHost::reloadIfUnloaded()
{
    if (!isUnloadedForIdle() || isSwitchingModel())
        return;
    // Loaded again while the user speaks; a take that ends sooner waits.
    vlog(engine() + QStringLiteral(": Rechargement du modèle libéré"));
    const QString path = std::exchange(m_unloadedPath, QString());
    switchModelInBackground(path, {});
}

void ModelHost::prepareLogged(SpeechModel &model)
{
    QElapsedTimer timer;
    timer.start();
    if (model.prepare())
        vlog(QStringLiteral("%1: Mémoire de calcul prête (%2 ms)")
                 .arg(model.engine())
                 .arg(timer.elapsed()));
}

void ModelHost::holdState(bool prepare)
{
    m_stateKeepAlive.stop();
    m_unloadTimer.stop();
    if (!m_model || !prepare)
        return; // the take's inference makes it once the model is there
    runOnModelThread([model = m_model] { prepareLogged(*model); });
}

void ModelHost::releaseStateWhenIdle()
{
    if (modelInUse())
        return;
    m_stateKeepAlive.start();
    if (m_unloadTimer.interval() > 0 && m_model && !m_modelPath.isEmpty())
        m_unloadTimer.start();
}

void ModelHost::setUnloadIdleTime(std::chrono::milliseconds idle)
{
    m_unloadTimer.stop();
    m_unloadTimer.setInterval(idle);
    releaseStateWhenIdle();
}

void ModelHost::unloadForIdle()
{
    if (modelInUse() || !m_model || m_modelPath.isEmpty() || isSwitchingModel())
        return;
    m_stateKeepAlive.stop();
    vlog(QStringLiteral("%1: Modèle libéré après %2 min sans dictée")
             .arg(m_model->engine())
             .arg(std::chrono::duration_cast<std::chrono::minutes>(
                      m_unloadTimer.intervalAsDuration())
                      .count()));
    m_unloadedPath = m_modelPath;
    // Its memory goes back on the model thread, after anything queued there.
    runOnModelThread([model = std::move(m_model)]() mutable {
        model->release();
        model.reset();
        ::malloc_trim(0);
    });
}

void ModelHost::releaseState()
{
    if (modelInUse() || !m_model)
        return;
    // On the model thread, after anything queued there.
    runOnModelThread([model = m_model] {
        if (!model->release())
            return;
        ::malloc_trim(0);
        vlog(model->engine() + QStringLiteral(": Mémoire de calcul libérée"));
    });
}

void ModelHost::waitForInference()
{
    m_modelThread.waitForDone();
}

} // namespace vesper
