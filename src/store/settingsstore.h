#pragma once

#include "core/appstate.h"

#include "core/hotkeychord.h"

#include <QColor>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

namespace vesper {

/// The user's choices, kept in QSettings (organisation and application
/// "Vesper"). Every read goes to the store; every write stores at once. A
/// setting never written reads as its default, which is not written back.
/// Each key has its change signal, emitted (on the writing thread) when a
/// write stores another value than the one read before it. Keys the
/// application no longer reads (an older version's) stay in the file untouched.
class SettingsStore : public QObject
{
    Q_OBJECT

public:
    static SettingsStore &shared();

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
    /// Whether spoken commands ("virgule", "à la ligne"…) are rewritten
    /// ("spokenCommands"); on unless the user turns them off.
    bool spokenCommands() const;
    void setSpokenCommands(bool value);
    /// The microphone: a sound server source name ("inputDevice"); empty
    /// for the server's default source.
    QString inputDevice() const;
    void setInputDevice(const QString &value);
    /// Short sounds when listening starts, stops and on an error ("soundsEnabled", off).
    bool soundsEnabled() const;
    void setSoundsEnabled(bool value);
    /// Media players that play are paused while the user dictates
    /// ("pauseMediaWhileDictating", off).
    bool pauseMediaWhileDictating() const;
    void setPauseMediaWhileDictating(bool value);
    /// Minutes without a dictation after which the model is let go
    /// ("unloadIdleMinutes"; 0 = never, default 15).
    int unloadIdleMinutes() const;
    void setUnloadIdleMinutes(int value);
    QString blobColor1() const;
    void setBlobColor1(const QString &value);
    QString blobColor2() const;
    void setBlobColor2(const QString &value);
    QString blobStyle() const;
    void setBlobStyle(const QString &value);

    /// Whether the "Premiers pas" card was dismissed; it does not come back.
    bool firstRunDismissed() const;
    void setFirstRunDismissed(bool value);
    /// Whether the desktop was once asked to bind the portal's shortcut
    /// ("portalShortcutAsked", off): it is asked on its own only that once,
    /// then when the user asks from the settings.
    bool portalShortcutAsked() const;
    void setPortalShortcutAsked(bool value);
    /// Whether the settings file exists (false on a first start).
    bool hasSettingsFile() const;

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

    // --- transcription server ---
    /// "local" (the model card's model) or "server" (each take goes to the
    /// server first; the local model is the fallback).
    QString speechEngine() const;
    void setSpeechEngine(const QString &value);
    /// The server's address ("https://host:port", or http to a loopback address).
    QString serverUrl() const;
    void setServerUrl(const QString &value);
    /// "whisper" (whisper.cpp's server, /inference) or "openai"
    /// (/v1/audio/transcriptions).
    QString serverKind() const;
    void setServerKind(const QString &value);
    // --- end transcription server ---

Q_SIGNALS:
    void dictationModeChanged(const QString &value);
    void languageChanged(const QString &value);
    void outputModeChanged(const QString &value);
    void hotkeyChanged(const vesper::HotkeyChord &chord);
    void whisperModelIdChanged(const QString &value);
    void lastUpdateCheckChanged(double value);
    void launchAtLoginChanged(bool value);
    void readInputDevicesChanged(bool value);
    void spokenCommandsChanged(bool value);
    void inputDeviceChanged(const QString &value);
    void soundsEnabledChanged(bool value);
    void pauseMediaWhileDictatingChanged(bool value);
    void unloadIdleMinutesChanged(int value);
    void blobColor1Changed(const QString &value);
    void blobColor2Changed(const QString &value);
    void blobStyleChanged(const QString &value);
    void firstRunDismissedChanged(bool value);
    void portalShortcutAskedChanged(bool value);
    void speechEngineChanged(const QString &value);
    void serverUrlChanged(const QString &value);
    void serverKindChanged(const QString &value);

private:
    SettingsStore();
    QVariant read(const char *key, const QVariant &fallback) const;
    /// Stores `value`; returns whether it differs from what `key` read before
    /// (`fallback` when it was never written).
    bool write(const char *key, const QVariant &value, const QVariant &fallback);
};

} // namespace vesper
