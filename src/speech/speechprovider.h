#pragma once

#include "audio/takebuffer.h"
#include "core/services.h"
#include "speech/engines/servertranscriber.h"
#include "speech/languageguard.h"
#include "speech/modelhost.h"
#include "speech/partedtake.h"
#include "speech/speechmodel.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vesper {

/// One job, the take's road: it hands each take to the engine and publishes
/// the text.
///
/// A session's sound gathers in a `TakeBuffer` while the user speaks. At its
/// end, or in parts while it lasts (as the `PartScheduler` cuts it), it goes
/// to the model thread in one place, `handOver`, where the `SilenceGate`
/// decides what of it reaches the engine, or the transcription server (whose
/// failure hands the take to the local model). The `LanguageGuard` may have
/// it heard again. The model, its thread and its memory are those of the
/// `ModelHost` it is built on; a take that ends while its model loads waits
/// for it (`modelLoading`).
///
/// What it publishes: an empty text for a take too short or without a voice,
/// or whose inference failed (then with no confidence); nothing of a text
/// that is only a silence phrase. A session ended by reset() publishes
/// nothing more; one given up (giveUp) publishes its result late. A cancel
/// or a time-out hands over the text the finished parts of a long take gave;
/// a part that fails ends the take with no result and its text so far kept.
///
/// Threads: construction, sessions and every assignment of `result` on the
/// owner (main) thread; processAudioBuffer on the capture thread; the
/// inferences on the model thread.
class SpeechProvider : public ModelHost, public TranscriptionServiceProtocol
{
    Q_OBJECT
public:
    /// See ModelHost: nothing is loaded yet.
    SpeechProvider(QString engine, SpeechModelLoader loader, QString applicationDir,
                   QObject *parent = nullptr);
    ~SpeechProvider() override;

    // TranscriptionServiceProtocol
    Observable<std::optional<TranscriptionResult>> &resultPublisher() override { return m_result; }
    Outcome startTranscription(const QString &language) override;
    void processAudioBuffer(const AudioBlock &block) override;
    void stopTranscription() override;
    void reset() override;
    void giveUp() override;
    std::chrono::steady_clock::time_point lastProgress() const override
    {
        return progress().last();
    }

    /// Words offered to the engine from the next take on (owner thread).
    void setPromptTerms(QStringList terms) { m_promptTerms = std::move(terms); }
    /// A take of an engine that finds the language itself, in another
    /// language than the session's, is heard again by the Whisper model
    /// `whisper` gives, and that text is delivered (owner thread, before the takes).
    void setLanguageGuard(WhisperModelSource whisper)
    {
        m_guard = LanguageGuard(std::move(whisper));
    }
    /// The transcription server: while it is active each take goes there
    /// first, and the local model takes it when the server fails.
    ServerTranscriber &server() { return m_server; }

    /// Samples gathered in the current session so far (16 kHz mono).
    std::size_t bufferedSampleCount() const { return m_take.size(); }
    /// The last successful inference (for diagnostics).
    InferenceOutcome lastOutcome() const;
    /// Runs on the model thread before each inference (tests hold one
    /// there: an engine that makes no progress).
    void setBeforeInference(std::function<void()> hook) { m_beforeInference = std::move(hook); }
    /// Replaces the engine's `partMinimum` (tests: long takes of a few seconds).
    void setPartMinimum(std::optional<std::chrono::milliseconds> minimum)
    {
        m_partMinimum = minimum;
    }

Q_SIGNALS:
    /// The server failed a take: what happened and what became of the take
    /// (French, for the overlay).
    void serverNotice(const QString &text);

protected:
    bool modelInUse() const override;
    void modelRequested() override { m_take.acceptSound(); }
    void modelSettled(bool replaced) override;

private:
    /// What becomes of a session's result once the session has ended.
    enum class Fate { Publish, Drop, PublishLate };
    using SessionFate = std::shared_ptr<Fate>;
    /// A take, or a part of one, on its way to an engine.
    struct Handover {
        std::vector<float> samples{};
        QString language{};
        SessionFate fate{};
        bool toServer = false;
        /// A part of a long take (null for a whole take), its number and
        /// whether it is the last; the whole take for the language guard.
        std::shared_ptr<PartedTake> parted{};
        int part = 0;
        bool last = true;
        std::vector<float> whole{};
    };

    /// The one hand-over of a take to the model thread: the silence gate,
    /// then the engine (or the server), then its result.
    void handOver(Handover take);
    void transcribeWhole(SpeechModel &model, Handover &take, const QStringList &terms,
                         const LanguageGuard &guard);
    void transcribePart(SpeechModel &model, Handover &take, const QString &previousText,
                        const QStringList &terms);
    void finishPartedTake(const SpeechModel &model, Handover &take, const QStringList &terms,
                          const LanguageGuard &guard);
    /// A take to the server (its voice only); the local model takes it when the server fails.
    void sendToServer(std::vector<float> samples, const QString &language, SessionFate fate);
    void takeWaitingTakes();
    /// Looks for a pause in the take's sound up to `available` (owner thread).
    void lookForPause(std::size_t available);
    /// Hands over the text of a long take ended early (cancel, time-out).
    void closePartedTake(Fate fate);
    /// `text`, or nothing when it is only a silence phrase (logged).
    static QString withoutSilencePhrase(const QString &engine, const QString &text);
    void keepOutcome(const InferenceOutcome &outcome);
    void inferenceFinished();
    void deliver(const SessionFate &fate, const QString &text, float confidence);
    void postResult(const SessionFate &fate, const QString &text, float confidence);
    void endSession(Fate fate);

    Observable<std::optional<TranscriptionResult>> m_result{std::nullopt};
    TakeBuffer m_take;
    PartScheduler m_parts;
    LanguageGuard m_guard;
    ServerTranscriber m_server;

    /// The current session's fate (owner thread only): set when the session
    /// ends by reset() or giveUp(), read when its result comes back.
    SessionFate m_sessionFate = std::make_shared<Fate>(Fate::Publish);
    QString m_sessionLanguage = QStringLiteral("fr-FR");
    QStringList m_promptTerms;
    /// Takes whose model is still loading.
    struct WaitingTake {
        std::vector<float> samples;
        QString language;
        SessionFate fate;
    };
    std::vector<WaitingTake> m_waiting;
    /// Between startTranscription and the end of the recording (owner thread).
    bool m_sessionOpen = false;
    /// Hand-overs whose end the owner thread has not heard of.
    int m_inferencesInFlight = 0;

    std::function<void()> m_beforeInference;
    std::optional<std::chrono::milliseconds> m_partMinimum;
    mutable std::mutex m_lastOutcomeLock;
    InferenceOutcome m_lastOutcome;
};

} // namespace vesper
