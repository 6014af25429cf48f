#include "speech/segmentjoin.h"

#include <QStringList>

#include <algorithm>

namespace vesper {

namespace {

/// A word as a seam compares it: letters and digits only, in lower case.
QString bare(const QString &word)
{
    QString out;
    for (const QChar c : word) {
        if (c.isLetterOrNumber())
            out += c.toLower();
    }
    return out;
}

} // namespace

QString joinTakeParts(const QString &sofar, const QString &next)
{
    const QString head = sofar.trimmed();
    const QString tail = next.trimmed();
    if (head.isEmpty())
        return tail;
    if (tail.isEmpty())
        return head;
    const QStringList before = head.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList after = tail.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const auto most = std::min<qsizetype>({kSeamWords, before.size(), after.size()});
    for (qsizetype n = most; n > 0; --n) {
        bool same = true;
        for (qsizetype i = 0; i < n && same; ++i) {
            const QString a = bare(before[before.size() - n + i]);
            same = !a.isEmpty() && a == bare(after[i]);
        }
        if (same) {
            after.erase(after.begin(), after.begin() + n);
            break;
        }
    }
    if (after.isEmpty())
        return head;
    return head + QLatin1Char(' ') + after.join(QLatin1Char(' '));
}

} // namespace vesper
