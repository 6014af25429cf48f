#include "store/colorhex.h"

namespace vesper {

std::optional<QColor> colorFromHex(const QString &hex)
{
    QString s = hex.trimmed();
    s.remove(QLatin1Char('#'));
    if (s.size() != 6)
        return std::nullopt;

    quint64 value = 0;
    for (QChar c : s) {
        int digit = -1;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = c.unicode() - '0';
        else if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            digit = c.unicode() - 'a' + 10;
        else if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
            digit = c.unicode() - 'A' + 10;
        if (digit < 0)
            break;
        value = value * 16 + static_cast<quint64>(digit);
    }
    return QColor::fromRgbF(static_cast<float>(((value >> 16) & 0xFF) / 255.0),
                            static_cast<float>(((value >> 8) & 0xFF) / 255.0),
                            static_cast<float>((value & 0xFF) / 255.0), 1.0f);
}

QString toHex(const QColor &color)
{
    if (!color.isValid())
        return QStringLiteral("#7B2FBE");
    // 16-bit channels make exact multiples of 1/255 exact (c * 257), so integer
    // arithmetic truncates without floating-point drift.
    const QRgba64 rgb = color.toRgb().rgba64();
    const auto channel = [](quint16 v) { return static_cast<int>((quint32(v) * 255u) / 65535u); };
    return QStringLiteral("#%1%2%3")
        .arg(channel(rgb.red()), 2, 16, QLatin1Char('0'))
        .arg(channel(rgb.green()), 2, 16, QLatin1Char('0'))
        .arg(channel(rgb.blue()), 2, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace vesper
