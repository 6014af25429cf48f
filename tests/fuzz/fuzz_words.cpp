// The user's words: any vocabulary file parses without a crash and its
// entries read back the same once written out; its replacements and the
// spoken commands rewrite any text without a crash, and an empty
// vocabulary changes nothing.
#include "text/vocabulary.h"
#include "text/spokencommands.h"
#include "text/vocabularyreplacer.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const vesper::Vocabulary vocabulary = vesper::Vocabulary::parse(bytes);
    const vesper::Vocabulary again =
        vesper::Vocabulary::parse(vesper::Vocabulary::format(vocabulary.entries));
    if (again.entries.size() != vocabulary.entries.size() || !again.problems.isEmpty())
        std::abort();
    for (qsizetype i = 0; i < again.entries.size(); ++i) {
        if (again.entries[i].variants != vocabulary.entries[i].variants ||
            again.entries[i].written != vocabulary.entries[i].written)
            std::abort();
    }
    const QString text = QString::fromUtf8(bytes);
    const vesper::VocabularyReplacer replacer(vocabulary);
    (void)replacer.apply(text);
    (void)replacer.apply(QStringLiteral("Bonjour à tous, chat gpt et Kubernetes."));
    if (vesper::VocabularyReplacer().apply(text) != text)
        std::abort();
    (void)vesper::applySpokenCommands(text, QStringLiteral("fr-FR"));
    (void)vesper::applySpokenCommands(text, QStringLiteral("en-US"));
    return 0;
}
