#include "store/settingsstore.h"

#include "core/chordrecorder.h"
#include "store/colorhex.h"

#include <algorithm>

#include <QCoreApplication>
#include <QFileInfo>

namespace vesper {

namespace {

QSettings settings()
{
    return QSettings(QStringLiteral("Vesper"), QStringLiteral("Vesper"));
}

} // namespace

SettingsStore::SettingsStore()
{
    // Its listeners live on the main thread, whichever thread used it first.
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
}

SettingsStore &SettingsStore::shared()
{
    static SettingsStore instance;
    return instance;
}

QVariant SettingsStore::read(const char *key, const QVariant &fallback) const
{
    return settings().value(QLatin1String(key), fallback);
}

bool SettingsStore::write(const char *key, const QVariant &value, const QVariant &fallback)
{
    auto s = settings();
    const QVariant before = s.value(QLatin1String(key), fallback);
    s.setValue(QLatin1String(key), value);
    s.sync();
    // QSettings gives back strings for what it read from the file.
    return before.toString() != value.toString();
}

QString SettingsStore::dictationMode() const
{
    return read("dictationMode", QStringLiteral("pushToTalk")).toString();
}
void SettingsStore::setDictationMode(const QString &value)
{
    if (write("dictationMode", value, QStringLiteral("pushToTalk")))
        Q_EMIT dictationModeChanged(value);
}

QString SettingsStore::language() const
{
    return read("language", QStringLiteral("fr-FR")).toString();
}
void SettingsStore::setLanguage(const QString &value)
{
    if (write("language", value, QStringLiteral("fr-FR")))
        Q_EMIT languageChanged(value);
}

HotkeyChord SettingsStore::hotkey() const
{
    const auto chord = HotkeyChord::fromString(read("hotkey", QString()).toString());
    return chord && !chordRefusal(*chord) ? *chord : HotkeyChord::defaultChord();
}
void SettingsStore::setHotkey(const HotkeyChord &chord)
{
    const HotkeyChord before = hotkey();
    write("hotkey", chord.toString(), QString());
    if (hotkey() != before)
        Q_EMIT hotkeyChanged(hotkey());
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
    if (write("outputMode", value, QStringLiteral("auto")))
        Q_EMIT outputModeChanged(value);
}

QString SettingsStore::whisperModelId() const
{
    return read("whisperModelId", QStringLiteral("small")).toString();
}
void SettingsStore::setWhisperModelId(const QString &value)
{
    if (write("whisperModelId", value, QStringLiteral("small")))
        Q_EMIT whisperModelIdChanged(value);
}

double SettingsStore::lastUpdateCheck() const
{
    return read("lastUpdateCheck", 0.0).toDouble();
}
void SettingsStore::setLastUpdateCheck(double value)
{
    if (write("lastUpdateCheck", value, 0.0))
        Q_EMIT lastUpdateCheckChanged(value);
}

bool SettingsStore::readInputDevices() const
{
    return read("readInputDevices", false).toBool();
}

void SettingsStore::setReadInputDevices(bool value)
{
    if (write("readInputDevices", value, false))
        Q_EMIT readInputDevicesChanged(value);
}

bool SettingsStore::spokenCommands() const
{
    return read("spokenCommands", true).toBool();
}

void SettingsStore::setSpokenCommands(bool value)
{
    if (write("spokenCommands", value, true))
        Q_EMIT spokenCommandsChanged(value);
}

bool SettingsStore::firstRunDismissed() const
{
    return read("firstRunDismissed", false).toBool();
}
void SettingsStore::setFirstRunDismissed(bool value)
{
    if (write("firstRunDismissed", value, false))
        Q_EMIT firstRunDismissedChanged(value);
}
bool SettingsStore::portalShortcutAsked() const
{
    return read("portalShortcutAsked", false).toBool();
}
void SettingsStore::setPortalShortcutAsked(bool value)
{
    if (write("portalShortcutAsked", value, false))
        Q_EMIT portalShortcutAskedChanged(value);
}
bool SettingsStore::hasSettingsFile() const
{
    return QFileInfo::exists(settings().fileName());
}

QString SettingsStore::inputDevice() const
{
    return read("inputDevice", QString()).toString();
}

void SettingsStore::setInputDevice(const QString &value)
{
    if (write("inputDevice", value, QString()))
        Q_EMIT inputDeviceChanged(value);
}

bool SettingsStore::soundsEnabled() const
{
    return read("soundsEnabled", false).toBool();
}

void SettingsStore::setSoundsEnabled(bool value)
{
    if (write("soundsEnabled", value, false))
        Q_EMIT soundsEnabledChanged(value);
}

bool SettingsStore::pauseMediaWhileDictating() const
{
    return read("pauseMediaWhileDictating", false).toBool();
}

void SettingsStore::setPauseMediaWhileDictating(bool value)
{
    if (write("pauseMediaWhileDictating", value, false))
        Q_EMIT pauseMediaWhileDictatingChanged(value);
}

int SettingsStore::unloadIdleMinutes() const
{
    return std::max(0, read("unloadIdleMinutes", 15).toInt());
}

void SettingsStore::setUnloadIdleMinutes(int value)
{
    if (write("unloadIdleMinutes", value, 15))
        Q_EMIT unloadIdleMinutesChanged(value);
}

bool SettingsStore::launchAtLogin() const
{
    return read("launchAtLogin", false).toBool();
}
void SettingsStore::setLaunchAtLogin(bool value)
{
    if (write("launchAtLogin", value, false))
        Q_EMIT launchAtLoginChanged(value);
}

QString SettingsStore::blobColor1() const
{
    return read("blobColor1", QStringLiteral("#7B2FBE")).toString();
}
void SettingsStore::setBlobColor1(const QString &value)
{
    if (write("blobColor1", value, QStringLiteral("#7B2FBE")))
        Q_EMIT blobColor1Changed(value);
}

QString SettingsStore::blobColor2() const
{
    return read("blobColor2", QStringLiteral("#2F80ED")).toString();
}
void SettingsStore::setBlobColor2(const QString &value)
{
    if (write("blobColor2", value, QStringLiteral("#2F80ED")))
        Q_EMIT blobColor2Changed(value);
}

QString SettingsStore::blobStyle() const
{
    return read("blobStyle", QStringLiteral("organic")).toString();
}
void SettingsStore::setBlobStyle(const QString &value)
{
    if (write("blobStyle", value, QStringLiteral("organic")))
        Q_EMIT blobStyleChanged(value);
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

// --- transcription server ---
QString SettingsStore::speechEngine() const
{
    return read("speechEngine", QStringLiteral("local")).toString();
}
void SettingsStore::setSpeechEngine(const QString &value)
{
    if (write("speechEngine", value, QStringLiteral("local")))
        Q_EMIT speechEngineChanged(value);
}

QString SettingsStore::serverUrl() const
{
    return read("serverUrl", QString()).toString();
}
void SettingsStore::setServerUrl(const QString &value)
{
    if (write("serverUrl", value, QString()))
        Q_EMIT serverUrlChanged(value);
}

QString SettingsStore::serverKind() const
{
    return read("serverKind", QStringLiteral("whisper")).toString();
}
void SettingsStore::setServerKind(const QString &value)
{
    if (write("serverKind", value, QStringLiteral("whisper")))
        Q_EMIT serverKindChanged(value);
}
// --- end transcription server ---

} // namespace vesper
