// The update manifest decoder: any bytes give a manifest or an error, never
// both; a manifest it accepts encodes to JSON that decodes to the same manifest.
#include "update/versionmanifest.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString error;
    const auto manifest = vesper::VersionManifest::decode(json, &error);
    if (!manifest) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    const auto again = vesper::VersionManifest::decode(manifest->encode());
    if (!again || again->latest != manifest->latest || again->versions != manifest->versions)
        std::abort();
    return 0;
}
