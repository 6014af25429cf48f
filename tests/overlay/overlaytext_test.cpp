// The overlay's words: French no-break spaces, contrast, and the text colour
// of every style over every colour pair the appearance card offers.
#include "ui/overlay/overlaycontroller.h"
#include "ui/overlay/overlaytext.h"
#include "ui/settings/sectionrules.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <vector>

using namespace vesper;

namespace {

const QString kNarrow(QChar(0x202F));
const QString kNoBreak(QChar(0x00A0));

TEST(FrenchNoBreakSpaces, GlueTheMarkToTheWordBeforeIt)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("Tu viens ?"), QStringLiteral("Tu viens") + kNarrow + QStringLiteral("?")},
        {QStringLiteral("Attention !"),
         QStringLiteral("Attention") + kNarrow + QStringLiteral("!")},
        {QStringLiteral("un ; deux"), QStringLiteral("un") + kNarrow + QStringLiteral("; deux")},
        {QStringLiteral("note : ceci"),
         QStringLiteral("note") + kNoBreak + QStringLiteral(": ceci")},
        {QStringLiteral("Micro choisi « usb » absent : micro par défaut utilisé"),
         QStringLiteral("Micro choisi «") + kNoBreak + QStringLiteral("usb") + kNoBreak +
             QStringLiteral("» absent") + kNoBreak + QStringLiteral(": micro par défaut utilisé")},
        // Several spaces, a tab, a no-break space of the wrong width: one space.
        {QStringLiteral("Quoi  ?!"), QStringLiteral("Quoi") + kNarrow + QStringLiteral("?!")},
        {QStringLiteral("a\t:"), QStringLiteral("a") + kNoBreak + QStringLiteral(":")},
        {QStringLiteral("oui") + kNoBreak + QStringLiteral("?"),
         QStringLiteral("oui") + kNarrow + QStringLiteral("?")},
        // Already right, or no space to glue: left as written.
        {QStringLiteral("oui") + kNarrow + QStringLiteral("?"),
         QStringLiteral("oui") + kNarrow + QStringLiteral("?")},
        {QStringLiteral("Bonjour?"), QStringLiteral("Bonjour?")},
        {QStringLiteral("https://vesper.app, 12:30"), QStringLiteral("https://vesper.app, 12:30")},
        {QStringLiteral("?"), QStringLiteral("?")},
        {QStringLiteral(" ?"), kNarrow + QStringLiteral("?")},
        // A line break stays a line break.
        {QStringLiteral("a\n?"), QStringLiteral("a\n?")},
        {QString(), QString()},
        {errorMessage(VesperError::NotPasted), errorMessage(VesperError::NotPasted)},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.in.toStdString());
        EXPECT_EQ(withFrenchNoBreakSpaces(k.in), k.out);
    }
}

// Reference values of the WCAG 2 formulas.
TEST(TextContrast, FollowsTheRelativeLuminanceFormula)
{
    EXPECT_DOUBLE_EQ(relativeLuminance(Qt::black), 0.0);
    EXPECT_NEAR(relativeLuminance(Qt::white), 1.0, 1e-9);
    EXPECT_NEAR(relativeLuminance(QColor(255, 0, 0)), 0.2126, 1e-9);
    EXPECT_NEAR(relativeLuminance(QColor(0, 255, 0)), 0.7152, 1e-9);
    EXPECT_NEAR(relativeLuminance(QColor(0, 0, 255)), 0.0722, 1e-9);
    EXPECT_NEAR(relativeLuminance(QColor(0x80, 0x80, 0x80)), 0.2159, 1e-3);

    EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_DOUBLE_EQ(contrastRatio(QColor(0x7B, 0x2F, 0xBE), QColor(0x7B, 0x2F, 0xBE)), 1.0);
    // The usual boundary: #767676 passes on white, #777777 does not.
    EXPECT_GE(contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.5);
    EXPECT_LT(contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.5);
    // White on the success green: the fault users saw.
    EXPECT_LT(contrastRatio(Qt::white, OverlayController::standardGreen()), 2.5);
}

TEST(TextContrast, BlendsAndSamplesAsThePainterDraws)
{
    EXPECT_EQ(blendOver(QColor(10, 20, 30), Qt::white), QColor(10, 20, 30));
    EXPECT_EQ(blendOver(QColor(10, 20, 30, 0), Qt::white), QColor(Qt::white));
    const QColor half = blendOver(QColor(0, 0, 0, 128), Qt::white);
    EXPECT_NEAR(half.red(), 127, 1);
    EXPECT_EQ(half.alpha(), 255);

    const QList<QColor> samples = gradientSamples(QColor(0, 0, 0), QColor(200, 100, 50), 5);
    ASSERT_EQ(samples.size(), 5);
    EXPECT_EQ(samples.front(), QColor(0, 0, 0));
    EXPECT_EQ(samples.back(), QColor(200, 100, 50));
    EXPECT_EQ(samples[2], QColor(100, 50, 25));
}

TEST(TextContrast, ChoosesInkOrWhiteAndAPlateOnlyWhenNeitherReads)
{
    // Pale green: dark ink, no plate.
    TextLook look = readableTextOn({OverlayController::standardGreen()}, overlayTextPlate());
    EXPECT_EQ(look.text, overlayInk());
    EXPECT_FALSE(look.hasPlate());
    // Deep purple: white.
    look = readableTextOn({QColor(0x40, 0x10, 0x70)}, overlayTextPlate());
    EXPECT_EQ(look.text, QColor(Qt::white));
    EXPECT_FALSE(look.hasPlate());
    // Purple into light blue: white fails on the blue, ink on the purple.
    const QList<QColor> gradient =
        gradientSamples(QColor(0x7B, 0x2F, 0xBE), QColor(0x2F, 0x80, 0xED), 9);
    look = readableTextOn(gradient, overlayTextPlate());
    EXPECT_TRUE(look.hasPlate());
    EXPECT_GE(look.contrast, kMinimumTextContrast);
    // Nothing under the text: white.
    look = readableTextOn({}, overlayTextPlate());
    EXPECT_EQ(look.text, QColor(Qt::white));
    EXPECT_FALSE(look.hasPlate());
}

// The colour pairs a blob can be drawn in: the card's presets, the success
// and error colours, and custom colours at the far ends.
std::vector<std::pair<QColor, QColor>> colourPairs()
{
    std::vector<std::pair<QColor, QColor>> pairs;
    for (const ColourPreset &p : kColourPresets)
        pairs.emplace_back(QColor(QLatin1String(p.c1)), QColor(QLatin1String(p.c2)));
    pairs.emplace_back(OverlayController::standardGreen(), OverlayController::successColor2());
    pairs.emplace_back(OverlayController::standardRed(), OverlayController::errorColor2());
    const QColor extremes[] = {Qt::black,
                               Qt::white,
                               QColor(0xFF, 0xFF, 0x00),
                               QColor(0x00, 0x00, 0x80),
                               QColor(0x77, 0x77, 0x77),
                               QColor(0x00, 0xFF, 0xFF),
                               QColor(0xFF, 0x00, 0xFF)};
    for (const QColor &a : extremes)
        for (const QColor &b : extremes)
            pairs.emplace_back(a, b);
    return pairs;
}

TEST(OverlayTextLook, EveryTextOfEveryStyleReadsOnEveryColourPair)
{
    const auto pairs = colourPairs();
    ASSERT_GE(pairs.size(), kColourPresets.size() + 2);
    for (BlobStyle style : kAllBlobStyles) {
        for (OverlayText text : {OverlayText::StateLabel, OverlayText::Message}) {
            for (const auto &[c1, c2] : pairs) {
                SCOPED_TRACE(rawValue(style).toStdString() + " " +
                             (text == OverlayText::Message ? "message " : "label ") +
                             c1.name().toStdString() + " " + c2.name().toStdString());
                const TextLook look = overlayTextLook(style, text, c1, c2);
                const QList<QColor> under = overlayTextBackgrounds(style, text, c1, c2);
                double worst = 21.0;
                for (const QColor &b : under)
                    worst = std::min(
                        worst,
                        contrastRatio(look.text, look.hasPlate() ? blendOver(look.plate, b) : b));
                EXPECT_GE(worst, kMinimumTextContrast);
                EXPECT_NEAR(look.contrast, worst, 1e-9);
            }
        }
    }
}

// What lies under each text: what the styles draw there.
TEST(OverlayTextLook, BackgroundsAreWhatTheStylesDraw)
{
    const QColor c1(0x7B, 0x2F, 0xBE), c2(0x2F, 0x80, 0xED);
    const QList<QColor> organic =
        overlayTextBackgrounds(BlobStyle::Organic, OverlayText::StateLabel, c1, c2);
    EXPECT_TRUE(organic.contains(c1));
    EXPECT_TRUE(organic.contains(c2));
    EXPECT_TRUE(organic.contains(QColor(Qt::white))) << "the label can pass the moving edge";
    EXPECT_TRUE(organic.contains(QColor(Qt::black)));
    EXPECT_FALSE(
        overlayTextBackgrounds(BlobStyle::Ring, OverlayText::StateLabel, c1, c2).isEmpty());
    EXPECT_TRUE(
        overlayTextBackgrounds(BlobStyle::WaveBar, OverlayText::StateLabel, c1, c2).isEmpty());
    EXPECT_TRUE(
        overlayTextBackgrounds(BlobStyle::Minimal, OverlayText::StateLabel, c1, c2).isEmpty());
    for (BlobStyle style : kAllBlobStyles)
        EXPECT_EQ(overlayTextBackgrounds(style, OverlayText::Message, c1, c2).size(), 2);

    // The default colours need the label's plate in the organic blob; the
    // ring's hole carries it alone; the bubble's text is white.
    EXPECT_TRUE(overlayTextLook(BlobStyle::Organic, OverlayText::StateLabel, c1, c2).hasPlate());
    const TextLook ring = overlayTextLook(BlobStyle::Ring, OverlayText::StateLabel, c1, c2);
    EXPECT_FALSE(ring.hasPlate());
    EXPECT_EQ(ring.text, QColor(Qt::white));
    const TextLook message = overlayTextLook(BlobStyle::Organic, OverlayText::Message, c1, c2);
    EXPECT_FALSE(message.hasPlate());
    EXPECT_EQ(message.text, QColor(Qt::white));
}

} // namespace
