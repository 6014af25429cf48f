// The French cleanup of a transcript: any text is cleaned without a crash,
// blank text gives "", and cleaning never makes text out of nothing.
#include "text/transcriptcleanupservice.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    vesper::TranscriptCleanupService service;
    const QString cleaned = service.processText(text);
    if (text.trimmed().isEmpty() && !cleaned.isEmpty())
        std::abort();
    (void)service.removeFillers(text);
    (void)service.cleanText(text);
    return 0;
}
