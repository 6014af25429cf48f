#include "store/colorhex.h"
#include "store/settingsstore.h"

#include <QSettings>
#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

using namespace vesper;

namespace {

QSettings raw()
{
    return QSettings(QStringLiteral("Vesper"), QStringLiteral("Vesper"));
}

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { raw().clear(); }
    SettingsStore &store = SettingsStore::shared();
};

} // namespace

TEST_F(SettingsTest, DefaultsAreReadWithoutBeingWritten)
{
    EXPECT_EQ(store.dictationMode(), QStringLiteral("pushToTalk"));
    EXPECT_EQ(store.language(), QStringLiteral("fr-FR"));
    EXPECT_EQ(store.outputMode(), QStringLiteral("auto"));
    EXPECT_EQ(store.whisperModelId(), QStringLiteral("small"));
    EXPECT_EQ(store.lastUpdateCheck(), 0.0);
    EXPECT_EQ(store.blobColor1(), QStringLiteral("#7B2FBE"));
    EXPECT_EQ(store.blobColor2(), QStringLiteral("#2F80ED"));
    EXPECT_EQ(store.blobStyle(), QStringLiteral("organic"));
    EXPECT_FALSE(store.portalShortcutAsked());
    EXPECT_TRUE(raw().allKeys().isEmpty());
}

TEST_F(SettingsTest, WritesPersistUnderThePropertyNames)
{
    store.setLanguage(QStringLiteral("en-US"));
    store.setDictationModeEnum(DictationMode::Toggle);
    store.setLastUpdateCheck(1700000000.5);
    store.setBlobStyleEnum(BlobStyle::Ring);
    EXPECT_EQ(raw().value(QStringLiteral("language")).toString(), QStringLiteral("en-US"));
    EXPECT_EQ(raw().value(QStringLiteral("dictationMode")).toString(), QStringLiteral("toggle"));
    EXPECT_EQ(raw().value(QStringLiteral("blobStyle")).toString(), QStringLiteral("ring"));
    EXPECT_EQ(store.lastUpdateCheck(), 1700000000.5);
    EXPECT_EQ(store.dictationModeEnum(), DictationMode::Toggle);
}

TEST_F(SettingsTest, UnknownEnumStringsFallBackAndStayStored)
{
    store.setOutputMode(QStringLiteral("Auto"));
    store.setDictationMode(QStringLiteral("hold"));
    store.setBlobStyle(QStringLiteral(""));
    EXPECT_EQ(store.outputModeEnum(), OutputMode::Auto);
    EXPECT_EQ(store.dictationModeEnum(), DictationMode::PushToTalk);
    EXPECT_EQ(store.blobStyleEnum(), BlobStyle::Organic);
    EXPECT_EQ(store.outputMode(), QStringLiteral("Auto"));
}

// Each key has its change signal, with the stored value, once per change; a
// write of the value already there is silent.
TEST_F(SettingsTest, EachKeySignalsItsChanges)
{
    struct Case {
        const char *key;
        QMetaMethod signal;
        std::function<void()> write;
    };
    const auto signal = [](auto pointer) { return QMetaMethod::fromSignal(pointer); };
    const Case cases[] = {
        {"dictationMode", signal(&SettingsStore::dictationModeChanged),
         [&] { store.setDictationModeEnum(DictationMode::Toggle); }},
        {"language", signal(&SettingsStore::languageChanged),
         [&] { store.setLanguage(QStringLiteral("de-DE")); }},
        {"outputMode", signal(&SettingsStore::outputModeChanged),
         [&] { store.setOutputModeEnum(OutputMode::Clipboard); }},
        {"hotkey", signal(&SettingsStore::hotkeyChanged),
         [&] { store.setHotkey(*HotkeyChord::fromString(QStringLiteral("ctrl+shift+f9"))); }},
        {"whisperModelId", signal(&SettingsStore::whisperModelIdChanged),
         [&] { store.setWhisperModelId(QStringLiteral("medium")); }},
        {"lastUpdateCheck", signal(&SettingsStore::lastUpdateCheckChanged),
         [&] { store.setLastUpdateCheck(1700000000.5); }},
        {"launchAtLogin", signal(&SettingsStore::launchAtLoginChanged),
         [&] { store.setLaunchAtLogin(true); }},
        {"readInputDevices", signal(&SettingsStore::readInputDevicesChanged),
         [&] { store.setReadInputDevices(true); }},
        {"blobColor1", signal(&SettingsStore::blobColor1Changed),
         [&] { store.setBlobColor1(QStringLiteral("#FFFFFF")); }},
        {"blobColor2", signal(&SettingsStore::blobColor2Changed),
         [&] { store.setBlobColor2(QStringLiteral("#000000")); }},
        {"blobStyle", signal(&SettingsStore::blobStyleChanged),
         [&] { store.setBlobStyleEnum(BlobStyle::Ring); }},
        {"firstRunDismissed", signal(&SettingsStore::firstRunDismissedChanged),
         [&] { store.setFirstRunDismissed(true); }},
        {"portalShortcutAsked", signal(&SettingsStore::portalShortcutAskedChanged),
         [&] { store.setPortalShortcutAsked(true); }},
    };
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const Case &c : cases)
        spies.push_back(std::make_unique<QSignalSpy>(&store, c.signal));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].key);
        cases[i].write();
        for (std::size_t j = 0; j < spies.size(); ++j)
            EXPECT_EQ(spies[j]->count(), j <= i ? 1 : 0) << cases[j].key;
        cases[i].write(); // the same value again
        EXPECT_EQ(spies[i]->count(), 1);
    }
    EXPECT_EQ(spies[1]->first().value(0).toString(), QStringLiteral("de-DE"));
    EXPECT_EQ(spies[3]->first().value(0).value<HotkeyChord>().toString(),
              QStringLiteral("ctrl+shift+f9"));
    EXPECT_EQ(spies[6]->first().value(0).toBool(), true);

    // Writing a default that was never stored changes nothing either.
    raw().clear();
    QSignalSpy language(&store, &SettingsStore::languageChanged);
    store.setLanguage(QStringLiteral("fr-FR"));
    EXPECT_EQ(language.count(), 0);
}

// A settings file written by an older version, with keys this one no longer
// has (useFnKey, hotkeyCode, hotkeyModifiers), loads as before; they stay in
// the file untouched.
TEST_F(SettingsTest, AnOldFileWithRetiredKeysStillLoads)
{
    {
        QSettings old = raw();
        old.setValue(QStringLiteral("useFnKey"), false);
        old.setValue(QStringLiteral("hotkeyCode"), 49);
        old.setValue(QStringLiteral("hotkeyModifiers"), 2048);
        old.setValue(QStringLiteral("language"), QStringLiteral("en-US"));
        old.setValue(QStringLiteral("dictationMode"), QStringLiteral("toggle"));
        old.setValue(QStringLiteral("whisperModelId"), QStringLiteral("medium"));
        old.sync();
    }
    EXPECT_EQ(store.language(), QStringLiteral("en-US"));
    EXPECT_EQ(store.dictationModeEnum(), DictationMode::Toggle);
    EXPECT_EQ(store.whisperModelId(), QStringLiteral("medium"));
    EXPECT_EQ(store.outputMode(), QStringLiteral("auto"));
    EXPECT_EQ(store.hotkey(), HotkeyChord::defaultChord());
    store.setOutputModeEnum(OutputMode::Clipboard);
    EXPECT_EQ(raw().value(QStringLiteral("hotkeyCode")).toInt(), 49);
    EXPECT_EQ(raw().value(QStringLiteral("useFnKey")).toBool(), false);
}

TEST(ColorHex, ParsingRules)
{
    struct Case {
        const char *input;
        std::optional<QRgb> expected;
    };
    const Case cases[] = {
        {"#7B2FBE", qRgb(0x7B, 0x2F, 0xBE)},
        {"  #7b2fbe\n", qRgb(0x7B, 0x2F, 0xBE)},
        {"7B2FBE", qRgb(0x7B, 0x2F, 0xBE)},
        {"##7B#2FBE", qRgb(0x7B, 0x2F, 0xBE)},
        {"#7B2FB", std::nullopt},
        {"#7B2FBE00", std::nullopt},
        {"", std::nullopt},
        {"zzzzzz", qRgb(0, 0, 0)},    // not hex at all: reads as 0
        {"12zzzz", qRgb(0, 0, 0x12)}, // leading digits only
        {"#FFFFFF", qRgb(0xFF, 0xFF, 0xFF)},
    };
    for (const Case &c : cases) {
        const auto color = colorFromHex(QString::fromUtf8(c.input));
        ASSERT_EQ(color.has_value(), c.expected.has_value()) << c.input;
        if (color) {
            EXPECT_EQ(color->rgb(), *c.expected) << c.input;
        }
    }
}

TEST(ColorHex, ToHexTruncatesAndRoundTrips)
{
    EXPECT_EQ(toHex(Qt::white), QStringLiteral("#FFFFFF"));
    EXPECT_EQ(toHex(Qt::black), QStringLiteral("#000000"));
    EXPECT_EQ(toHex(QColor()), QStringLiteral("#7B2FBE"));
    for (int v = 0; v < 256; ++v) {
        const QString hex = QStringLiteral("#%1%2%3")
                                .arg(v, 2, 16, QLatin1Char('0'))
                                .arg(255 - v, 2, 16, QLatin1Char('0'))
                                .arg(v / 2, 2, 16, QLatin1Char('0'))
                                .toUpper();
        EXPECT_EQ(toHex(*colorFromHex(hex)), hex);
    }
    EXPECT_EQ(toHex(QColor::fromRgbF(0.999f, 0.5f, 0.0f)), QStringLiteral("#FE7F00"));
}

TEST_F(SettingsTest, ColorsFallBackToPurpleAndBlue)
{
    store.setBlobColor1(QStringLiteral("  #7b2fbe\n"));
    EXPECT_EQ(store.color1(), *colorFromHex(QStringLiteral("#7B2FBE")));
    store.setBlobColor1(QStringLiteral("#12345"));
    store.setBlobColor2(QStringLiteral("#1234567"));
    EXPECT_EQ(store.color1(), SettingsStore::standardPurple());
    EXPECT_EQ(store.color2(), SettingsStore::standardBlue());
}
