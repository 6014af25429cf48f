#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace vesper {

class SpeechModel;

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

} // namespace vesper
