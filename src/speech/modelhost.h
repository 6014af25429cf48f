#pragma once

#include "core/services.h"
#include "speech/speechmodel.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vesper {

/// The speech model in use and the one thread it works on.
///
/// - Loads: on the owner thread (`switchModel`) or on a loading thread of
///   its own (`switchModelInBackground`: the model in use serves until the
///   new one is ready; of two requests the latest wins). A file that does
///   not load leaves the model in use.
/// - The model thread: a one-thread pool where every use of the model runs
///   (inferences, the working memory made and freed), so two never share a
///   model at once. A model is shared with the work that uses it: a switch
///   never frees one still in use.
/// - The working memory (`SpeechModel::prepare`) is made there as soon as a
///   take needs it (`holdState`), and freed `kStateKeepAlive` after the last
///   take, so a dictation right after another reuses it and an idle process
///   does not hold it.
/// - After `setUnloadIdleTime` without a take the model itself is let go (on
///   the model thread); it loads again when a take starts (`reloadIfUnloaded`).
///
/// What the takes need is its subclass's to say (`modelInUse`); it hears of
/// each model set or asked for. Owner thread (the main thread) unless said.
class ModelHost : public QObject, public SpeechModelHost
{
    Q_OBJECT
public:
    /// How long the model's working memory outlives the last take. A take on
    /// a state just made pays for fresh pages and first-use set-up inside the
    /// inference (about 0.1 s with a tiny model here): dictations a minute
    /// apart or closer, as in a burst of dictating, do not.
    static constexpr std::chrono::milliseconds kStateKeepAlive{60000};

    /// `engine` starts the log lines until a model is loaded; `loader` reads
    /// model files; `applicationDir` (the executable's folder) is where the
    /// shipped models are looked for. Nothing is loaded yet.
    ModelHost(QString engine, SpeechModelLoader loader, QString applicationDir,
              QObject *parent = nullptr);
    ~ModelHost() override;

    // SpeechModelHost
    std::optional<QString> embeddedModelPath(const QString &filename) const override;
    /// Loads `path` on the loading thread. `done` runs on the owner thread
    /// with whether it loaded; when another switch was asked for meanwhile,
    /// only the latest one takes effect (`done` of an overtaken one still
    /// runs, with false).
    void switchModelInBackground(const QString &path,
                                 std::function<void(bool loaded)> done) override;
    /// A model is loaded, or was let go for idleness and loads at the next take.
    bool isLoaded() const override { return m_model || !m_unloadedPath.isEmpty(); }

    /// Loads `path` in place of the current model, on this thread. When the
    /// file does not load, the current model stays in use. Returns whether it loaded.
    bool switchModel(const QString &path);
    /// Whether a background switch is under way.
    bool isSwitchingModel() const { return m_pendingSwitches > 0; }
    /// The engine of the loaded model, else the host's own.
    QString engine() const;
    /// How long the model stays loaded once no take needs it; zero keeps it.
    void setUnloadIdleTime(std::chrono::milliseconds idle);
    /// Whether the model was let go for idleness (it loads again at the next take).
    bool isUnloadedForIdle() const { return !m_unloadedPath.isEmpty() && !m_model; }
    /// Blocks until the work queued on the model thread is done (a result it
    /// posts may still be on its way to the owner thread).
    void waitForInference();

    /// Runs on the loading thread before each background load reads its file
    /// (tests hold a load there to see what happens meanwhile).
    void setBeforeBackgroundLoad(std::function<void()> hook)
    {
        m_beforeBackgroundLoad = std::move(hook);
    }
    /// Replaces `kStateKeepAlive` (tests).
    void setStateKeepAlive(std::chrono::milliseconds keepAlive)
    {
        m_stateKeepAlive.setInterval(keepAlive);
    }

protected:
    /// The model in use, or null.
    const std::shared_ptr<SpeechModel> &model() const { return m_model; }
    /// Reads `path` with the host's loader; safe on any thread.
    std::shared_ptr<SpeechModel> loadModel(const QString &path) const { return m_loader(path); }
    /// Makes `model` the one in use; null keeps the current one.
    void setModel(std::shared_ptr<SpeechModel> model);
    /// Says `announcement`, then reads `path` and makes it the model in use.
    void loadAtStart(const QString &path, const QString &announcement);
    /// The engine's last sign of work (a model set, a step of an inference).
    ProgressClock &progress() { return m_progress; }
    const ProgressClock &progress() const { return m_progress; }

    /// Queues `work` on the model thread, after anything queued there.
    void runOnModelThread(std::function<void()> work) { m_modelThread.start(std::move(work)); }
    /// Makes `model`'s working memory (model thread), saying how long it took.
    static void prepareLogged(SpeechModel &model);
    /// A take starts: the model let go for idleness loads again in the
    /// background (a take that ends first waits for it).
    void reloadIfUnloaded();
    /// A take needs the model: the idle timers stop, and with `prepare` its
    /// working memory is made now on the model thread.
    void holdState(bool prepare);
    /// Arms the keep-alive (and the idle unload) once no take needs the model.
    void releaseStateWhenIdle();
    /// Drops the work queued on both threads and waits for the work under way;
    /// a subclass calls it first in its destructor (that work may use it).
    void stopWork();

    /// Whether a take needs the model now (its state is kept, it is not let go).
    virtual bool modelInUse() const { return false; }
    /// A model was set or asked for: a take may be transcribed from now on.
    virtual void modelRequested() {}
    /// A load ended (`replaced`: a model was set; else the one in use stays).
    virtual void modelSettled(bool /*replaced*/) {}

private:
    /// A model loaded on the loading thread, on its way to the owner thread.
    struct ModelHandover {
        std::mutex mutex;
        std::shared_ptr<SpeechModel> model;
    };

    void unloadForIdle();
    void releaseState();

    QString m_engine;
    SpeechModelLoader m_loader;
    QString m_applicationDir;
    std::shared_ptr<SpeechModel> m_model;
    /// The file of the model in use, and of the one let go for idleness.
    QString m_modelPath;
    QString m_unloadedPath;
    QTimer m_unloadTimer;
    QTimer m_stateKeepAlive;
    ProgressClock m_progress;
    int m_pendingSwitches = 0;
    quint64 m_switchGeneration = 0;
    std::function<void()> m_beforeBackgroundLoad;
    QThreadPool m_modelThread;
    /// Background model loads, one at a time.
    QThreadPool m_loadPool;
};

} // namespace vesper
