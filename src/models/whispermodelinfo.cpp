#include "models/whispermodelinfo.h"

#include <QJsonValue>
#include <QLocale>

#include <cmath>

namespace vesper {

QString formatByteCount(qint64 bytes, const QLocale &locale)
{
    // Decimal units, about three significant figures, trailing zeros dropped:
    // "488 MB", "1.53 GB", "3.1 GB" (in French "488 Mo", "1,53 Go", "3,1 Go").
    int precision = 0;
    if (bytes >= 1000 || bytes <= -1000) {
        double scaled = std::abs(static_cast<double>(bytes));
        while (scaled >= 1000.0)
            scaled /= 1000.0;
        precision = scaled < 10.0 ? 2 : scaled < 100.0 ? 1 : 0;
    }
    QString text = locale.formattedDataSize(bytes, precision, QLocale::DataSizeSIFormat);
    const QString point = locale.decimalPoint();
    const QString zero = locale.zeroDigit();
    const qsizetype pos = precision > 0 ? text.indexOf(point) : -1;
    if (pos >= 0) {
        const qsizetype fractionStart = pos + point.size();
        qsizetype end = fractionStart;
        while (end < text.size() && text.at(end).isDigit())
            ++end;
        qsizetype cut = end;
        while (cut > fractionStart && QStringView(text).mid(cut - zero.size(), zero.size()) == zero)
            cut -= zero.size();
        if (cut == fractionStart)
            cut = pos;
        text.remove(cut, end - cut);
    }
    return text;
}

QString formatByteCount(qint64 bytes)
{
    return formatByteCount(bytes, QLocale());
}

QString WhisperModelInfo::sizeFormatted() const
{
    return formatByteCount(sizeBytes);
}

QJsonObject WhisperModelInfo::toJson() const
{
    // QJsonObject keeps its keys sorted; the names are what matters to a reader.
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("displayName"), displayName);
    o.insert(QStringLiteral("filename"), filename);
    o.insert(QStringLiteral("downloadURL"), downloadURL.toString());
    o.insert(QStringLiteral("sizeBytes"), sizeBytes);
    o.insert(QStringLiteral("quality"), quality);
    o.insert(QStringLiteral("isEmbedded"), isEmbedded);
    if (engine == SpeechEngine::Parakeet)
        o.insert(QStringLiteral("engine"), QStringLiteral("parakeet"));
    return o;
}

std::optional<WhisperModelInfo> WhisperModelInfo::fromJson(const QJsonObject &o)
{
    const auto str = [&o](const char *key) -> std::optional<QString> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString())
            return std::nullopt;
        return v.toString();
    };
    const auto id = str("id");
    const auto displayName = str("displayName");
    const auto filename = str("filename");
    const auto url = str("downloadURL");
    const auto quality = str("quality");
    const QJsonValue size = o.value(QLatin1String("sizeBytes"));
    const QJsonValue embedded = o.value(QLatin1String("isEmbedded"));
    if (!id || !displayName || !filename || !url || !quality || !size.isDouble() ||
        !embedded.isBool())
        return std::nullopt;
    const QUrl parsed(*url, QUrl::StrictMode);
    if (!parsed.isValid())
        return std::nullopt;
    WhisperModelInfo info;
    info.id = *id;
    info.displayName = *displayName;
    info.filename = *filename;
    info.downloadURL = parsed;
    info.sizeBytes = size.toInteger();
    info.quality = *quality;
    info.isEmbedded = embedded.toBool();
    const QJsonValue engine = o.value(QLatin1String("engine"));
    if (engine.isUndefined() || engine == QLatin1String("whisper"))
        info.engine = SpeechEngine::Whisper;
    else if (engine == QLatin1String("parakeet"))
        info.engine = SpeechEngine::Parakeet;
    else
        return std::nullopt;
    return info;
}

} // namespace vesper
