// Version comparison on any texts: an order (reflexive, antisymmetric and
// transitive over the three pieces the input is cut into).
#include "update/versioncompare.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> parts = bytes.split('\n');
    const QString a = QString::fromUtf8(parts.value(0));
    const QString b = QString::fromUtf8(parts.value(1));
    const QString c = QString::fromUtf8(parts.value(2));
    using vesper::compareVersions;
    for (const QString &v : {a, b, c})
        if (compareVersions(v, v) != 0)
            std::abort();
    const int ab = compareVersions(a, b);
    const int bc = compareVersions(b, c);
    if (ab < -1 || ab > 1 || compareVersions(b, a) != -ab)
        std::abort();
    if (ab <= 0 && bc <= 0 && compareVersions(a, c) > 0)
        std::abort();
    if (ab >= 0 && bc >= 0 && compareVersions(a, c) < 0)
        std::abort();
    return 0;
}
