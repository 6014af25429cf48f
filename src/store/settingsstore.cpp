#include "store/settingsstore.h"

#include "core/chordrecorder.h"
#include "store/colorhex.h"

namespace vesper {

namespace {

QSettings settings()
{
    return QSettings(QStringLiteral("Vesper"), QStringLiteral("Vesper"));
}

} // namespace

SettingsStore &SettingsStore::shared()
{
    static SettingsStore instance;
    return instance;
}

QVariant SettingsStore::read(const char *key, const QVariant &fallback) const
{
    return settings().value(QLatin1String(key), fallback);
}

void SettingsStore::write(const char *key, const QVariant &value)
{
    auto s = settings();
    s.setValue(QLatin1String(key), value);
    s.sync();
}

bool SettingsStore::useFnKey() const
{
    return read("useFnKey", true).toBool();
}
void SettingsStore::setUseFnKey(bool value)
{
    write("useFnKey", value);
}
int SettingsStore::hotkeyCode() const
{
    return read("hotkeyCode", 49).toInt();
}
void SettingsStore::setHotkeyCode(int value)
{
    write("hotkeyCode", value);
}
int SettingsStore::hotkeyModifiers() const
{
    return read("hotkeyModifiers", 2048).toInt();
}
void SettingsStore::setHotkeyModifiers(int value)
{
    write("hotkeyModifiers", value);
}

QString SettingsStore::dictationMode() const
{
    return read("dictationMode", QStringLiteral("pushToTalk")).toString();
}
void SettingsStore::setDictationMode(const QString &value)
{
    write("dictationMode", value);
}

QString SettingsStore::language() const
{
    return read("language", QStringLiteral("fr-FR")).toString();
}
void SettingsStore::setLanguage(const QString &value)
{
    write("language", value);
}

HotkeyChord SettingsStore::hotkey() const
{
    const auto chord = HotkeyChord::fromString(read("hotkey", QString()).toString());
    return chord && !chordRefusal(*chord) ? *chord : HotkeyChord::defaultChord();
}
void SettingsStore::setHotkey(const HotkeyChord &chord)
{
    write("hotkey", chord.toString());
}

QStringList SettingsStore::terminals() const
{
    QStringList names;
    for (const QString &name : read("terminals", QStringList()).toStringList()) {
        if (!name.trimmed().isEmpty())
            names.append(name.trimmed());
    }
    return names;
}

QString SettingsStore::outputMode() const
{
    return read("outputMode", QStringLiteral("auto")).toString();
}
void SettingsStore::setOutputMode(const QString &value)
{
    write("outputMode", value);
}

QString SettingsStore::whisperModelId() const
{
    return read("whisperModelId", QStringLiteral("small")).toString();
}
void SettingsStore::setWhisperModelId(const QString &value)
{
    write("whisperModelId", value);
}

double SettingsStore::lastUpdateCheck() const
{
    return read("lastUpdateCheck", 0.0).toDouble();
}
void SettingsStore::setLastUpdateCheck(double value)
{
    write("lastUpdateCheck", value);
}

bool SettingsStore::readInputDevices() const
{
    return read("readInputDevices", false).toBool();
}

void SettingsStore::setReadInputDevices(bool value)
{
    write("readInputDevices", value);
}

bool SettingsStore::launchAtLogin() const
{
    return read("launchAtLogin", false).toBool();
}
void SettingsStore::setLaunchAtLogin(bool value)
{
    write("launchAtLogin", value);
}

QString SettingsStore::blobColor1() const
{
    return read("blobColor1", QStringLiteral("#7B2FBE")).toString();
}
void SettingsStore::setBlobColor1(const QString &value)
{
    write("blobColor1", value);
}

QString SettingsStore::blobColor2() const
{
    return read("blobColor2", QStringLiteral("#2F80ED")).toString();
}
void SettingsStore::setBlobColor2(const QString &value)
{
    write("blobColor2", value);
}

QString SettingsStore::blobStyle() const
{
    return read("blobStyle", QStringLiteral("organic")).toString();
}
void SettingsStore::setBlobStyle(const QString &value)
{
    write("blobStyle", value);
}

BlobStyle SettingsStore::blobStyleEnum() const
{
    return blobStyleFromRaw(blobStyle()).value_or(BlobStyle::Organic);
}
void SettingsStore::setBlobStyleEnum(BlobStyle value)
{
    setBlobStyle(rawValue(value));
}

DictationMode SettingsStore::dictationModeEnum() const
{
    return dictationModeFromRaw(dictationMode()).value_or(DictationMode::PushToTalk);
}
void SettingsStore::setDictationModeEnum(DictationMode value)
{
    setDictationMode(rawValue(value));
}

OutputMode SettingsStore::outputModeEnum() const
{
    return outputModeFromRaw(outputMode()).value_or(OutputMode::Auto);
}
void SettingsStore::setOutputModeEnum(OutputMode value)
{
    setOutputMode(rawValue(value));
}

QColor SettingsStore::color1() const
{
    return colorFromHex(blobColor1()).value_or(standardPurple());
}

QColor SettingsStore::color2() const
{
    return colorFromHex(blobColor2()).value_or(standardBlue());
}

QColor SettingsStore::standardPurple()
{
    return QColor(0xAF, 0x52, 0xDE);
}

QColor SettingsStore::standardBlue()
{
    return QColor(0x00, 0x7A, 0xFF);
}

} // namespace vesper
