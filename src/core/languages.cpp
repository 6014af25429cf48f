#include "core/languages.h"

#include "core/services.h"

namespace vesper {

int dictationLanguageIndex(const QString &code)
{
    for (std::size_t i = 0; i < kDictationLanguages.size(); ++i) {
        if (code == QLatin1String(kDictationLanguages[i].code))
            return static_cast<int>(i);
    }
    return -1;
}

const char *whisperLanguageFor(const QString &code)
{
    const int index = dictationLanguageIndex(code);
    return index < 0 ? "fr" : kDictationLanguages[static_cast<std::size_t>(index)].whisperCode;
}

bool isFrenchLanguage(const QString &code)
{
    return qstrcmp(whisperLanguageFor(code), "fr") == 0;
}

QString processTextFor(TextProcessingServiceProtocol &service, const QString &text,
                       const QString &language)
{
    const QString cleaned = isFrenchLanguage(language) ? service.processText(text) : text.trimmed();
    return cleaned.isEmpty() ? cleaned : service.finishText(cleaned, language);
}

} // namespace vesper
