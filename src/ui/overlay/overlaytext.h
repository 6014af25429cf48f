#pragma once

// How the overlay's words are written and coloured, free of any window: the
// French spaces that keep punctuation on its line, the contrast of a text with
// what lies under it, and the colour each text of the overlay takes.

#include "core/appstate.h"

#include <QColor>
#include <QList>
#include <QString>

namespace vesper {

/// The least contrast a text of the overlay has with anything under it.
inline constexpr double kMinimumTextContrast = 4.5;

/// French spacing for display: the spaces before "?", "!" and ";" become one
/// narrow no-break space (U+202F), those before ":" and "»" and after "«" one
/// no-break space (U+00A0), so a line never starts with the mark (nor ends
/// with "«"). A mark written without a space is left as it is.
QString withFrenchNoBreakSpaces(const QString &text);

/// Relative luminance of an sRGB colour (0 black … 1 white); alpha is ignored.
double relativeLuminance(const QColor &colour);
/// Contrast ratio of two colours, 1 … 21, the same either way round.
double contrastRatio(const QColor &a, const QColor &b);
/// `top`, with its alpha, drawn over the opaque `under`; opaque.
QColor blendOver(const QColor &top, const QColor &under);
/// `count` colours (at least 2) evenly spaced from `from` to `to`, both ends
/// included, mixed as a gradient mixes them.
QList<QColor> gradientSamples(const QColor &from, const QColor &to, int count);

/// A text colour and, when the text needs one, the plate drawn under it.
struct TextLook {
    QColor text;
    /// Alpha 0: no plate.
    QColor plate = QColor(0, 0, 0, 0);
    /// The least contrast of the text with any of the backgrounds (under its plate).
    double contrast = 0.0;

    bool hasPlate() const { return plate.alpha() > 0; }
    friend bool operator==(const TextLook &, const TextLook &) = default;
};

/// White or dark ink, whichever contrasts more with every colour of
/// `backgrounds`. When neither reaches kMinimumTextContrast, the text is put
/// on `plate` and its colour chosen against the plate over each background.
/// No backgrounds: white, no plate.
TextLook readableTextOn(const QList<QColor> &backgrounds, const QColor &plate);

/// The overlay's texts.
enum class OverlayText {
    /// "DICTÉE", "TRANSCRIPTION", "CHARGEMENT" inside the organic blob or the ring.
    StateLabel,
    /// The outcome, the microphone notice and the engine notice, in the
    /// message bubble under the shape.
    Message,
};

/// The dark glass under the overlay's messages and, where the shape cannot
/// carry a text alone, under its label.
QColor overlayTextPlate();
/// The dark text colour (#1C1C22).
QColor overlayInk();
/// The translucent black of the ring's hole.
QColor overlayRingHole();

/// Every colour a text can lie on in a style, the shape drawn in c1 and c2:
/// the organic body's gradient, the ring's hole, the bubble; wherever the
/// desktop can show through, over black and over white.
QList<QColor> overlayTextBackgrounds(BlobStyle style, OverlayText text, const QColor &c1,
                                     const QColor &c2);
/// readableTextOn() over those backgrounds with the overlay's plate.
TextLook overlayTextLook(BlobStyle style, OverlayText text, const QColor &c1, const QColor &c2);

} // namespace vesper
