#include "update/versioncompare.h"

#include <QList>
#include <QStringList>

#include <algorithm>

namespace vesper {

namespace {

QList<qlonglong> numbers(const QString &version)
{
    QList<qlonglong> result;
    for (const QString &piece : version.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        // An optional sign then digits, nothing else (toLongLong accepts spaces).
        QString digits = piece;
        if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-')))
            digits.remove(0, 1);
        if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) {
                return c >= QLatin1Char('0') && c <= QLatin1Char('9');
            }))
            continue;
        bool ok = false;
        const qlonglong value = piece.toLongLong(&ok, 10);
        if (ok)
            result.append(value);
    }
    return result;
}

} // namespace

int compareVersions(const QString &a, const QString &b)
{
    const QList<qlonglong> x = numbers(a);
    const QList<qlonglong> y = numbers(b);
    const qsizetype n = std::max(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        const qlonglong l = x.value(i, 0);
        const qlonglong r = y.value(i, 0);
        if (l > r)
            return 1;
        if (l < r)
            return -1;
    }
    return 0;
}

} // namespace vesper
