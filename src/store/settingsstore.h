#pragma once

#include "core/appstate.h"

#include "core/hotkeychord.h"
#include <QColor>
#include <QSettings>

#include <QString>
#include <QStringList>

namespace vesper {

/// The user's choices, kept in QSettings (organisation and application
/// "Vesper"). Every read goes to the store; every write stores at once. A
/// setting never written reads as its default, which is not written back.
class SettingsStore
{
public:
    static SettingsStore &shared();

    bool useFnKey() const;
    void setUseFnKey(bool value);
    int hotkeyCode() const;
    void setHotkeyCode(int value);
    int hotkeyModifiers() const;
    void setHotkeyModifiers(int value);
    QString dictationMode() const;
    void setDictationMode(const QString &value);
    QString language() const;
    void setLanguage(const QString &value);
    QString outputMode() const;
    /// The push-to-talk chord ("hotkey", stored as "alt+super"); the default
    /// one when the stored text is missing, malformed or not an allowed chord.
    HotkeyChord hotkey() const;
    void setHotkey(const HotkeyChord &chord);
    /// Window classes of terminal emulators beyond the built-in list
    /// ("terminals" in the settings file; edited there by hand).
    QStringList terminals() const;
    void setOutputMode(const QString &value);
    QString whisperModelId() const;
    void setWhisperModelId(const QString &value);
    /// Seconds since 1970-01-01 00:00 UTC.
    double lastUpdateCheck() const;
    void setLastUpdateCheck(double value);
    /// Whether Vesper starts at login (its autostart entry follows it).
    bool launchAtLogin() const;
    void setLaunchAtLogin(bool value);
    /// Whether the hotkey may be read from the keyboards under /dev/input
    /// (Wayland desktops without a shortcut portal). Off unless the user says so.
    bool readInputDevices() const;
    void setReadInputDevices(bool value);
    QString blobColor1() const;
    void setBlobColor1(const QString &value);
    QString blobColor2() const;
    void setBlobColor2(const QString &value);
    QString blobStyle() const;
    void setBlobStyle(const QString &value);

    BlobStyle blobStyleEnum() const;
    void setBlobStyleEnum(BlobStyle value);
    DictationMode dictationModeEnum() const;
    void setDictationModeEnum(DictationMode value);
    OutputMode outputModeEnum() const;
    void setOutputModeEnum(OutputMode value);

    /// blobColor1 parsed, or the standard purple.
    QColor color1() const;
    /// blobColor2 parsed, or the standard blue.
    QColor color2() const;

    static QColor standardPurple();
    static QColor standardBlue();

private:
    SettingsStore() = default;
    QVariant read(const char *key, const QVariant &fallback) const;
    void write(const char *key, const QVariant &value);
};

} // namespace vesper
