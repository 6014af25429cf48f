#pragma once

#include "speech/speechmodel.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesper {

/// Gives a Whisper model to transcribe a take again, or null when none is on
/// the machine. Runs on the inference thread.
using WhisperModelSource = std::function<std::shared_ptr<SpeechModel>()>;

/// Parakeet chooses the language itself and sometimes hears French as
/// English. Checks `text` against the session's stored language code; when
/// the identifier clearly finds another of the six languages, returns the
/// Whisper model to transcribe the same take with (logged), or null after
/// logging the mismatch when `whisper` has none. Null when they agree or the
/// text is too short to tell.
std::shared_ptr<SpeechModel> modelForLanguageMismatch(const QString &text,
                                                      const QString &languageCode,
                                                      const WhisperModelSource &whisper);

/// The language guard of the take's road: a take written by an engine that
/// finds the language itself (`SpeechModel::findsLanguageItself`), in another
/// language than the session's, is heard again by a Whisper model from its
/// source, and that text stands. No source, no guard.
class LanguageGuard
{
public:
    LanguageGuard() = default;
    explicit LanguageGuard(WhisperModelSource whisper)
        : m_whisper(std::move(whisper))
    {
    }

    /// Whether the takes of `model` are judged (the whole take is then kept
    /// for a second hearing).
    bool watches(const SpeechModel &model) const
    {
        return m_whisper && model.findsLanguageItself();
    }

    /// A take heard again: the model that heard it and what it gave.
    struct Heard {
        std::shared_ptr<SpeechModel> model;
        InferenceOutcome outcome;
    };
    /// On the inference thread: `samples` heard again when `text`, what
    /// `model` wrote for them, is in another language than `languageCode`;
    /// nothing when it is not watched, agrees, or the second hearing fails.
    std::optional<Heard> hearAgain(const SpeechModel &model, const QString &text,
                                   const std::vector<float> &samples, const QString &languageCode,
                                   const QStringList &terms, ProgressClock &progress) const;

private:
    WhisperModelSource m_whisper;
};

} // namespace vesper
