/*
 * Checks the AppState value type and its enums. Raw strings must parse back to OutputMode,
 * DictationMode and BlobStyle only when they match exactly, and equality compares both the case
 * and its payload. Each state has a French description for the user and a debug form for the log,
 * checked here against fixed strings. Error messages that no state case below reaches are checked
 * through errorMessage directly.
 */
#include "core/appstate.h"

#include <gtest/gtest.h>

using namespace vesper;

TEST(Enums, OnlyExactRawValuesParse)
{
    // Strings that differ by letter case, carry a trailing space, are empty or use a hyphen are
    // refused by all three parsers.
    for (const char *bad : {"Auto", "toggle ", "", "Organic", "push-to-talk"}) {
        const QString s = QString::fromUtf8(bad);
        EXPECT_FALSE(outputModeFromRaw(s)) << bad;
        EXPECT_FALSE(dictationModeFromRaw(s)) << bad;
        EXPECT_FALSE(blobStyleFromRaw(s)) << bad;
    }
    // The round trip over each kAll list means that an enum value whose raw string does not parse
    // back to itself fails here.
    for (OutputMode m : kAllOutputModes)
        EXPECT_EQ(outputModeFromRaw(rawValue(m)), m);
    for (DictationMode m : kAllDictationModes)
        EXPECT_EQ(dictationModeFromRaw(rawValue(m)), m);
    for (BlobStyle s : kAllBlobStyles)
        EXPECT_EQ(blobStyleFromRaw(rawValue(s)), s);
    // The two samples show raw values in lowerCamelCase, such as PasteOnly giving "pasteOnly".
    EXPECT_EQ(rawValue(OutputMode::PasteOnly), QStringLiteral("pasteOnly"));
    EXPECT_EQ(rawValue(BlobStyle::WaveBar), QStringLiteral("waveBar"));
}

TEST(AppState, EqualityFollowsCaseAndPayload)
{
    // The amplitude takes part in equality, so listening at 0.5 differs from listening at 0.25.
    EXPECT_EQ(AppState::listening(0.5f), AppState::listening(0.5f));
    EXPECT_NE(AppState::listening(0.5f), AppState::listening(0.25f));
    EXPECT_EQ(AppState::success(QStringLiteral("a"), OutputMode::Auto),
              AppState::success(QStringLiteral("a"), OutputMode::Auto));
    EXPECT_NE(AppState::success(QStringLiteral("a"), OutputMode::Auto),
              AppState::success(QStringLiteral("a"), OutputMode::Clipboard));
    // The Delivered flag is compared as well: a success marked Typed differs from one that leaves
    // the flag at its default.
    EXPECT_NE(AppState::success(QStringLiteral("a"), OutputMode::Type),
              AppState::success(QStringLiteral("a"), OutputMode::Type, Delivered::Typed));
    EXPECT_NE(AppState::error(VesperError::NoTextDetected),
              AppState::error(VesperError::TranscriptionFailed));
    EXPECT_NE(AppState::idle(), AppState::processing());
    // A default-constructed AppState equals idle.
    EXPECT_EQ(AppState(), AppState::idle());
}

TEST(AppState, DescriptionsAndDebugForms)
{
    struct Case {
        AppState state;
        const char *description;
        const char *debug;
    };
    // The debug forms print the amplitude with at least one decimal (0.0, 0.25), quote the success
    // text with its inner quotes escaped, and name enum values as Type.lowerCamelCase; the
    // Delivered flag shows only when it is set.
    const Case cases[] = {
        {AppState::idle(), "Prêt", "idle"},
        {AppState::listening(0.0f), "J'écoute...", "listening(amplitude: 0.0)"},
        {AppState::listening(0.25f), "J'écoute...", "listening(amplitude: 0.25)"},
        {AppState::processing(), "Transcription...", "processing"},
        {AppState::success(QStringLiteral("Dis \"oui\""), OutputMode::Clipboard), "Inséré !",
         "success(text: \"Dis \\\"oui\\\"\", mode: OutputMode.clipboard)"},
        // Keys that went out, nothing seeing them arrive; a paste said as one.
        {AppState::success(QStringLiteral("Oui"), OutputMode::Type, Delivered::Typed), "Tapé !",
         "success(text: \"Oui\", mode: OutputMode.type, typed)"},
        {AppState::success(QStringLiteral("Ça"), OutputMode::Type, Delivered::PastedOffLayout),
         "Caractères hors disposition : texte collé",
         "success(text: \"Ça\", mode: OutputMode.type, pastedOffLayout)"},
        {AppState::error(VesperError::NoTextDetected), "Aucun texte détecté",
         "error(VesperError.noTextDetected)"},
        {AppState::error(VesperError::TranscriptionFailed), "Échec de la transcription",
         "error(VesperError.transcriptionFailed)"},
        {AppState::error(VesperError::NotPasted),
         "Pas collé — texte dans le presse-papier (Ctrl+V)", "error(VesperError.notPasted)"},
        {AppState::error(VesperError::AwaitingKeyboardConsent),
         "Autorisez le contrôle du clavier — texte dans le presse-papier",
         "error(VesperError.awaitingKeyboardConsent)"},
    };
    // Both strings are decoded from UTF-8 because they hold accents, an em dash and typographic
    // quotes.
    for (const Case &c : cases) {
        EXPECT_EQ(c.state.description(), QString::fromUtf8(c.description));
        EXPECT_EQ(c.state.debugDescription(), QString::fromUtf8(c.debug));
    }
}

TEST(VesperError, Messages)
{
    // None of these errors appears in the state cases above, so their texts are checked through
    // errorMessage.
    EXPECT_EQ(errorMessage(VesperError::MicPermissionDenied),
              QStringLiteral("Microphone non autorisé"));
    EXPECT_EQ(errorMessage(VesperError::SpeechPermissionDenied),
              QStringLiteral("Reconnaissance vocale non autorisée"));
    EXPECT_EQ(errorMessage(VesperError::KeyboardAccessMissing),
              QStringLiteral("Accès au clavier indisponible"));
}
