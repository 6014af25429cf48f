#pragma once

#include "text/transcriptcleanupservice.h"
#include "text/vocabularyreplacer.h"

#include <functional>
#include <memory>

namespace vesper {

/// The text of a dictation as it is pasted and stored: the French cleanup,
/// then the spoken commands (when on), then the vocabulary's replacements
/// (last, so a written form is kept exactly as the user gave it).
class DictationTextService : public TranscriptCleanupService
{
public:
    struct Options {
        bool spokenCommands = true;
        std::shared_ptr<const VocabularyReplacer> replacer;
    };
    /// Asked at each dictation, on the thread that runs the cleanup.
    using OptionsProvider = std::function<Options()>;

    explicit DictationTextService(OptionsProvider options);

    QString finishText(const QString &cleaned, const QString &language) override;

private:
    OptionsProvider m_options;
};

} // namespace vesper
