// The decisions of the settings cards, asked without a window.
#include "core/languages.h"
#include "ui/settings/sectionrules.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <limits>

using namespace vesper;

// Each flag combination is labelled with the rule it hits (A to D). The first rule that matches in
// that order decides the control, so a downloaded model shows its delete button even while another
// download runs.
TEST(ModelRowRules, FirstMatchingRuleChoosesTheControl)
{
    // Inputs of one model row (shipped, on disk, a download running, selected) and the control and
    // tappability expected.
    struct Case {
        bool embedded, downloaded, downloading, selected;
        ModelRowControl control;
        bool tappable;
    };
    const Case cases[] = {
        // A: a download runs and the model is not here (whichever row)
        {false, false, true, false, ModelRowControl::Progress, false},
        {false, false, true, true, ModelRowControl::Progress, false},
        // B: not here, no download
        {false, false, false, false, ModelRowControl::Download, false},
        // C: downloaded, with or without a download running elsewhere
        {false, true, false, true, ModelRowControl::DeleteButton, true},
        {false, true, true, false, ModelRowControl::DeleteButton, true},
        // D and none: the shipped model
        {true, false, false, true, ModelRowControl::Active, true},
        {true, false, true, false, ModelRowControl::None, true},
    };
    // Tappability depends only on embedded and downloaded. A row is tappable exactly when its
    // model is here, whatever the download or selection state.
    for (const Case &c : cases) {
        // The four flags print as digits, for example "0010" for a row with only a download
        // running.
        SCOPED_TRACE(testing::Message()
                     << c.embedded << c.downloaded << c.downloading << c.selected);
        EXPECT_EQ(modelRowControl(c.embedded, c.downloaded, c.downloading, c.selected), c.control);
        EXPECT_EQ(modelRowTappable(c.embedded, c.downloaded), c.tappable);
    }
}

// Progress is truncated, not rounded: 0.999 gives "99%" and 0.004 gives "0%". A NaN progress also
// gives "0%".
TEST(ModelRowRules, PercentIsTruncated)
{
    const std::pair<double, const char *> cases[] = {
        {0.0, "0%"},    {0.004, "0%"}, {0.5, "50%"},
        {0.999, "99%"}, {1.0, "100%"}, {std::numeric_limits<double>::quiet_NaN(), "0%"},
    };
    for (const auto &[progress, text] : cases)
        EXPECT_EQ(progressPercentText(progress), QString::fromLatin1(text)) << progress;
}

// Boundaries traced by the table: under 60 s is "à l'instant", 60 s to 59 min 59 s is minutes, 1 h
// to 23 h 59 min 59 s is hours, and 24 h to 47 h is "hier". From 48 h it is days. A time in the
// future also reads "à l'instant".
TEST(HistoryRules, RelativeTimeInFrench)
{
    // A fixed UTC instant, so the result does not depend on the machine's clock or time zone.
    const QDateTime now(QDate(2026, 12, 13), QTime(12, 0), Qt::UTC);
    const std::pair<qint64, const char *> cases[] = {
        {0, "à l'instant"},
        {59, "à l'instant"},
        {60, "il y a 1 min"},
        {5 * 60 + 30, "il y a 5 min"},
        {59 * 60 + 59, "il y a 59 min"},
        {3600, "il y a 1 h"},
        {2 * 3600 + 10, "il y a 2 h"},
        {23 * 3600 + 3599, "il y a 23 h"},
        {24 * 3600, "hier"},
        {47 * 3600, "hier"},
        {48 * 3600, "il y a 2 j"},
        {3 * 86400 + 100, "il y a 3 j"},
        {-120, "à l'instant"}, // a clock set back
    };
    for (const auto &[ago, text] : cases)
        EXPECT_EQ(relativeTimeText(now.addSecs(-ago), now), QString::fromUtf8(text)) << ago;
    // The count text uses the same "dictee(s)" suffix for zero and for many.
    EXPECT_EQ(dictationCountText(0), QStringLiteral("0 dictee(s)"));
    EXPECT_EQ(dictationCountText(100), QStringLiteral("100 dictee(s)"));
}

// For each language code: its index in kDictationLanguages, the language code passed to Whisper
// and whether it counts as French. Codes not in the table give index -1 and fall back to French.
TEST(DictationLanguages, TableAndWhatWhisperDecodes)
{
    struct Case {
        const char *code;
        int index;
        const char *whisper;
        bool french;
    };
    // Rows 0 to 6 follow the table's order; the two English variants both decode as "en".
    const Case cases[] = {
        {"fr-FR", 0, "fr", true},
        {"en-US", 1, "en", false},
        {"en-GB", 2, "en", false},
        {"es-ES", 3, "es", false},
        {"de-DE", 4, "de", false},
        {"it-IT", 5, "it", false},
        {"pt-BR", 6, "pt", false},
        // Unknown codes fall back to French, the default setting.
        {"xx-YY", -1, "fr", true},
        {"", -1, "fr", true},
        {"en-us", -1, "fr", true},
    };
    for (const Case &c : cases) {
        const QString code = QString::fromLatin1(c.code);
        EXPECT_EQ(dictationLanguageIndex(code), c.index) << c.code;
        EXPECT_STREQ(whisperLanguageFor(code), c.whisper) << c.code;
        EXPECT_EQ(isFrenchLanguage(code), c.french) << c.code;
    }
    // Entries 0 and 6 check the labels, which carry non-ASCII letters, at both ends of the table.
    EXPECT_STREQ(kDictationLanguages[0].label, "Français");
    EXPECT_STREQ(kDictationLanguages[6].label, "Português");
}

// soundSettingsCommands is an ordered list of commands. firstAvailableCommand returns the first
// one whose program the predicate says is installed, or an empty list when none is.
TEST(PermissionsRules, SoundSettingsAreTheFirstInstalled)
{
    const auto commands = soundSettingsCommands();
    // The predicate receives a program name and counts it as installed when it is in the given
    // list.
    const auto pick = [&](QStringList installed) {
        return firstAvailableCommand(commands,
                                     [&](const QString &p) { return installed.contains(p); });
    };
    // With pavucontrol and gnome-control-center both installed, the GNOME command wins, so it
    // comes before pavucontrol in the list. The KDE one does too, as the next check shows.
    EXPECT_EQ(pick({QStringLiteral("pavucontrol"), QStringLiteral("gnome-control-center")}),
              (QStringList{QStringLiteral("gnome-control-center"), QStringLiteral("sound")}));
    EXPECT_EQ(pick({QStringLiteral("systemsettings"), QStringLiteral("pavucontrol")}),
              (QStringList{QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")}));
    EXPECT_EQ(pick({QStringLiteral("pavucontrol")}), QStringList{QStringLiteral("pavucontrol")});
    EXPECT_TRUE(pick({}).isEmpty());
}

// microphoneChoices builds parallel labels and names, with entry 0 always the system default and
// an empty name. index is the stored choice's position. A stored source the server no longer lists
// is appended as "name (absent)" and stays selected. Sources sharing one description get their
// name in brackets.
TEST(DictationRules, MicrophoneMenuAndTheStoredChoice)
{
    const std::vector<InputSource> two{{"alsa_input.usb", "Micro USB"},
                                       {"alsa_input.pci", "Micro interne"}};
    const std::vector<InputSource> twins{{"a", "Micro"}, {"b", "Micro"}};
    const QString byDefault = QStringLiteral("Par défaut (système)");
    struct Case {
        std::vector<InputSource> sources;
        QString stored;
        QStringList labels;
        QStringList names;
        int index;
    };
    const Case cases[] = {
        {{}, "", {byDefault}, {""}, 0},
        {two,
         "",
         {byDefault, "Micro USB", "Micro interne"},
         {"", "alsa_input.usb", "alsa_input.pci"},
         0},
        {two,
         "alsa_input.pci",
         {byDefault, "Micro USB", "Micro interne"},
         {"", "alsa_input.usb", "alsa_input.pci"},
         2},
        // Gone from the server: still shown, marked, and still the choice.
        {two,
         "bluez_input.headset",
         {byDefault, "Micro USB", "Micro interne", "bluez_input.headset (absent)"},
         {"", "alsa_input.usb", "alsa_input.pci", "bluez_input.headset"},
         3},
        {{}, "x", {byDefault, "x (absent)"}, {"", "x"}, 1},
        // Two sources with one description are told apart by name.
        {twins, "b", {byDefault, "Micro (a)", "Micro (b)"}, {"", "a", "b"}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        const MicrophoneChoices choices = microphoneChoices(c.sources, c.stored);
        EXPECT_EQ(choices.labels, c.labels);
        EXPECT_EQ(choices.names, c.names);
        EXPECT_EQ(choices.index, c.index);
    }
}
