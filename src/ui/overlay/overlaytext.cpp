/*
 * Formats overlay text for French typography and picks text colours that stay readable on the
 * overlay's backgrounds. withFrenchNoBreakSpaces rewrites the spacing before ? ! ; : » and after
 * «. For colours, overlayTextLook asks overlayTextBackgrounds for every colour the text may sit on
 * in a style. readableTextOn then picks white or ink by their worst WCAG contrast over those
 * colours. Below kMinimumTextContrast it repeats the choice with the translucent plate blended
 * over each background.
 */
#include "ui/overlay/overlaytext.h"

#include <algorithm>
#include <cmath>

namespace vesper {

namespace {

constexpr char16_t kNarrowNoBreakSpace = 0x202F;
constexpr char16_t kNoBreakSpace = 0x00A0;
constexpr char16_t kOpeningGuillemet = 0x00AB;
constexpr char16_t kClosingGuillemet = 0x00BB;

/// Horizontal white space, no-break ones included; not line breaks.
bool isBlank(QChar c)
{
    // Separator_Space covers ordinary, no-break and narrow no-break spaces; the tab is added
    // because it is not in that category.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

/// The no-break space that belongs before a mark, or none.
QChar glueBefore(QChar c)
{
    switch (c.unicode()) {
    case u'?':
    case u'!':
    case u';':
        return QChar(kNarrowNoBreakSpace);
    case u':':
    case kClosingGuillemet:
        return QChar(kNoBreakSpace);
    default:
        return {};
    }
}

double linearChannel(float c)
{
    // The sRGB transfer curve undone: channels up to 0.04045 are on the linear segment, the rest
    // on the 2.4 power curve.
    return c <= 0.04045f ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

/// The least contrast of `text` with any of `backgrounds` (21 when none).
double worstContrast(const QColor &text, const QList<QColor> &backgrounds)
{
    // 21 is the highest possible ratio (white on black), so an empty list rejects no colour.
    double worst = 21.0;
    for (const QColor &b : backgrounds)
        worst = std::min(worst, contrastRatio(text, b));
    return worst;
}

/// White or ink, whichever has the higher least contrast (white on a tie).
TextLook bestOf(const QList<QColor> &backgrounds)
{
    const QColor white(Qt::white);
    const double onWhite = worstContrast(white, backgrounds);
    const double onInk = worstContrast(overlayInk(), backgrounds);
    if (onWhite >= onInk)
        return {white, QColor(0, 0, 0, 0), onWhite};
    return {overlayInk(), QColor(0, 0, 0, 0), onInk};
}

} // namespace

QString withFrenchNoBreakSpaces(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const QChar glue = glueBefore(c);
        if (!glue.isNull()) {
            // Blanks already written before the mark are removed and replaced by a single glue
            // character. "Quoi  ?" becomes "Quoi" + narrow no-break space + "?", while "Quoi?"
            // gets no space added.
            qsizetype start = out.size();
            while (start > 0 && isBlank(out.at(start - 1)))
                --start;
            if (start < out.size()) {
                out.truncate(start);
                out.append(glue);
            }
        }
        out.append(c);
        if (c == QChar(kOpeningGuillemet)) {
            // The run of blanks after « collapses to one no-break space, and i jumps to its last
            // blank. "«  oui" becomes "«" + no-break space + "oui"; "«oui" is left as it is.
            qsizetype next = i + 1;
            while (next < text.size() && isBlank(text.at(next)))
                ++next;
            if (next > i + 1) {
                out.append(QChar(kNoBreakSpace));
                i = next - 1;
            }
        }
    }
    return out;
}

double relativeLuminance(const QColor &colour)
{
    const QColor c = colour.toRgb();
    return 0.2126 * linearChannel(c.redF()) + 0.7152 * linearChannel(c.greenF()) +
           0.0722 * linearChannel(c.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Ranges from 1 for equal luminances to 21; the +0.05 also keeps black from dividing by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor blendOver(const QColor &top, const QColor &under)
{
    const QColor t = top.toRgb();
    const QColor u = under.toRgb();
    // Only the top colour's alpha is used, and the result is opaque, as if under were opaque.
    const float a = t.alphaF();
    return QColor::fromRgbF(t.redF() * a + u.redF() * (1.0f - a),
                            t.greenF() * a + u.greenF() * (1.0f - a),
                            t.blueF() * a + u.blueF() * (1.0f - a));
}

QList<QColor> gradientSamples(const QColor &from, const QColor &to, int count)
{
    const QColor f = from.toRgb();
    const QColor t = to.toRgb();
    // At least 2 samples, so count − 1 is never zero; 17 gives k = 0, 1/16, …, 1, including both
    // ends.
    count = std::max(count, 2);
    QList<QColor> samples;
    samples.reserve(count);
    for (int i = 0; i < count; ++i) {
        const float k = static_cast<float>(i) / static_cast<float>(count - 1);
        samples.append(QColor::fromRgbF(f.redF() + (t.redF() - f.redF()) * k,
                                        f.greenF() + (t.greenF() - f.greenF()) * k,
                                        f.blueF() + (t.blueF() - f.blueF()) * k));
    }
    return samples;
}

TextLook readableTextOn(const QList<QColor> &backgrounds, const QColor &plate)
{
    const TextLook direct = bestOf(backgrounds);
    // Readable without a plate: the look keeps its transparent plate.
    if (direct.contrast >= kMinimumTextContrast)
        return direct;
    QList<QColor> underPlate;
    underPlate.reserve(backgrounds.size());
    for (const QColor &b : backgrounds)
        underPlate.append(blendOver(plate, b));
    TextLook onPlate = bestOf(underPlate);
    onPlate.plate = plate;
    return onPlate;
}

QColor overlayTextPlate()
{
    return QColor(0x1C, 0x1C, 0x22, 217);
}

QColor overlayInk()
{
    return QColor(0x1C, 0x1C, 0x22);
}

QColor overlayRingHole()
{
    return QColor(0, 0, 0, 178);
}

QList<QColor> overlayTextBackgrounds(BlobStyle style, OverlayText text, const QColor &c1,
                                     const QColor &c2)
{
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    if (text == OverlayText::Message) {
        // The bubble, over whatever lies under it: the shape, its glow, the desktop.
        return {blendOver(overlayTextPlate(), black), blendOver(overlayTextPlate(), white)};
    }
    switch (style) {
    case BlobStyle::Organic: {
        // The body's colours; the outline moves with the voice and a wide
        // label passes its edge, so the glow and the desktop too.
        QList<QColor> under = gradientSamples(c1, c2, 17);
        under << black << white;
        return under;
    }
    case BlobStyle::Ring:
        // The hole is drawn over everything else inside the ring.
        return {blendOver(overlayRingHole(), black), blendOver(overlayRingHole(), white)};
    case BlobStyle::WaveBar:
    case BlobStyle::Minimal:
        return {}; // no label: the state icon says it
    }
    return {};
}

TextLook overlayTextLook(BlobStyle style, OverlayText text, const QColor &c1, const QColor &c2)
{
    return readableTextOn(overlayTextBackgrounds(style, text, c1, c2), overlayTextPlate());
}

} // namespace vesper
