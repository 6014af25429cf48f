#include "text/dictationtextservice.h"

#include "store/vocabularyfile.h"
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

VocabularyReplacerCache::VocabularyReplacerCache(VocabularyFile &file)
    : m_file(file)
{
}

std::shared_ptr<const VocabularyReplacer> VocabularyReplacerCache::current()
{
    std::shared_ptr<const Vocabulary> vocabulary = m_file.current();
    if (vocabulary != m_source || !m_replacer) {
        m_source = vocabulary;
        m_replacer = std::make_shared<const VocabularyReplacer>(*vocabulary);
    }
    return m_replacer;
}

} // namespace vesper
