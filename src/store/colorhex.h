#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace vesper {

/// Parses "#RRGGBB": surrounding white space trimmed, every "#" removed, exactly
/// six characters left, read as hexadecimal from the start up to the first
/// non-hex character (so "zzzzzz" is black). Anything else gives no colour.
std::optional<QColor> colorFromHex(const QString &hex);

/// "#RRGGBB" in upper case; each sRGB component × 255, truncated toward zero.
/// A colour that cannot be converted gives "#7B2FBE".
QString toHex(const QColor &color);

} // namespace vesper
