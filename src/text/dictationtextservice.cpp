/*
 * Finishes a cleaned transcript with options read fresh each time (defaults when there is no
 * provider): spoken commands only when enabled, then the vocabulary replacer when one is set.
 */
#include "text/dictationtextservice.h"

#include "text/spokencommands.h"

namespace vesper {

DictationTextService::DictationTextService(OptionsProvider options)
    : m_options(std::move(options))
{
}

QString DictationTextService::finishText(const QString &cleaned, const QString &language)
{
    const Options options = m_options ? m_options() : Options{};
    QString text = options.spokenCommands ? applySpokenCommands(cleaned, language) : cleaned;
    if (options.replacer)
        text = options.replacer->apply(text);
    return text;
}

} // namespace vesper
