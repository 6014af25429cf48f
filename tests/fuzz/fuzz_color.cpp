// The colour parser of the settings: any text gives a colour or none, and a
// colour it gives prints back as "#RRGGBB" that parses to the same colour.
#include "store/colorhex.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto color = vesper::colorFromHex(text);
    if (!color)
        return 0;
    const QString hex = vesper::toHex(*color);
    if (hex.size() != 7 || !hex.startsWith(QLatin1Char('#')))
        std::abort();
    const auto again = vesper::colorFromHex(hex);
    if (!again || vesper::toHex(*again) != hex)
        std::abort();
    return 0;
}
