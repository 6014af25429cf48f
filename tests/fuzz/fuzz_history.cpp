// The history file decoder: any bytes decode or are refused; what decodes
// encodes and decodes again to the same entries.
#include "store/dictationhistory.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString error;
    const auto entries = vesper::historyfile::decode(bytes, &error);
    if (!entries)
        return 0;
    const auto again = vesper::historyfile::decode(vesper::historyfile::encode(*entries), &error);
    if (!again || again->size() != entries->size())
        std::abort();
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const auto &a = (*entries)[i];
        const auto &b = (*again)[i];
        // Texts round-trip as UTF-8 (a lone surrogate from a "\uD800" escape
        // is written as a replacement character, as on every save).
        if (a.id != b.id || a.originalText.toUtf8() != b.originalText.toUtf8() ||
            a.processedText.toUtf8() != b.processedText.toUtf8() ||
            a.language.toUtf8() != b.language.toUtf8() ||
            (std::isfinite(a.date) && a.date != b.date) ||
            (std::isfinite(a.duration) && a.duration != b.duration))
            std::abort();
        (void)a.dateTime();
    }
    return 0;
}
