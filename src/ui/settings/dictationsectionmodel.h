#pragma once

#include "audio/pulsesourcelist.h"
#include "core/chordrecorder.h"
#include "desktop/desktopsession.h"
#include "hotkey/hotkeymanager.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace vesper {

class AppStateMachine;

/// The dictation card: the mode, language and output pickers (each writes
/// its stored value at once, and shows the stored value whoever wrote it),
/// the hotkey's name, its recorder (which stores an accepted chord; whoever
/// watches the hotkey follows the store) and the test button.
class DictationSectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by SettingsWindow")

    /// Menu entries of the three pickers, in their order.
    Q_PROPERTY(QStringList modeLabels READ modeLabels CONSTANT)
    Q_PROPERTY(QStringList languageLabels READ languageLabels CONSTANT)
    Q_PROPERTY(QStringList outputLabels READ outputLabels CONSTANT)
    /// The stored choice's position in its menu, -1 when the stored value is none of them.
    Q_PROPERTY(int modeIndex READ modeIndex WRITE setModeIndex NOTIFY settingsChanged)
    Q_PROPERTY(int languageIndex READ languageIndex WRITE setLanguageIndex NOTIFY settingsChanged)
    Q_PROPERTY(int outputIndex READ outputIndex WRITE setOutputIndex NOTIFY settingsChanged)
    /// Which way a dictation takes in the stored output mode on this
    /// desktop, and why ("Auto ici : presse-papier puis Ctrl+V par XTest…").
    Q_PROPERTY(QString outputNote READ outputNote NOTIFY settingsChanged)
    /// The hotkey as the user presses it ("Alt + Super").
    Q_PROPERTY(QString chord READ chord NOTIFY chordChanged)
    /// Whether "Modifier" is waiting for the next chord (the hotkey must not
    /// start a dictation meanwhile).
    Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)
    /// Why the last recorded chord was refused; empty otherwise.
    Q_PROPERTY(QString hotkeyMessage READ hotkeyMessage NOTIFY hotkeyMessageChanged)
    /// "Lire le clavier directement": the hotkey from /dev/input (Wayland).
    Q_PROPERTY(bool readInputDevices READ readInputDevices WRITE setReadInputDevices NOTIFY
                   settingsChanged)
    /// "Commandes vocales": "virgule", "à la ligne"… become their signs.
    Q_PROPERTY(
        bool spokenCommands READ spokenCommands WRITE setSpokenCommands NOTIFY settingsChanged)
    /// What reading the keyboards means, and why it cannot work here if it cannot.
    Q_PROPERTY(QString inputDevicesNote READ inputDevicesNote NOTIFY settingsChanged)
    /// "Micro": "Par défaut (système)" then the sound server's sources, kept
    /// up to date while the card lives; the stored choice's entry.
    Q_PROPERTY(QStringList microphoneLabels READ microphoneLabels NOTIFY microphonesChanged)
    Q_PROPERTY(
        int microphoneIndex READ microphoneIndex WRITE setMicrophoneIndex NOTIFY microphonesChanged)
    /// "Sons": short sounds at the start, the end and on an error.
    Q_PROPERTY(bool soundsEnabled READ soundsEnabled WRITE setSoundsEnabled NOTIFY settingsChanged)
    /// "Mettre en pause la musique pendant la dictée".
    Q_PROPERTY(bool pauseMedia READ pauseMedia WRITE setPauseMedia NOTIFY settingsChanged)
    /// Whether the desktop binds the hotkey's keys (the portal): "Choisir le
    /// raccourci…" then asks it.
    Q_PROPERTY(bool canChooseKeys READ canChooseKeys NOTIFY chordChanged)
    /// Whether no session runs: the test button then starts one.
    Q_PROPERTY(bool idle READ idle NOTIFY idleChanged)

public:
    /// `backends`: those chosen for this session, which the "Sortie" note names.
    DictationSectionModel(AppStateMachine &stateMachine, QString chord, QObject *parent = nullptr,
                          BackendChoice backends = {});
    /// A recording under way ends (the hotkey is watched again).
    ~DictationSectionModel() override;

    static QStringList modeLabels();
    static QStringList languageLabels();
    static QStringList outputLabels();
    int modeIndex() const;
    int languageIndex() const;
    int outputIndex() const;
    QString outputNote() const;
    void setModeIndex(int index);
    void setLanguageIndex(int index);
    void setOutputIndex(int index);
    QString chord() const { return m_chord; }
    /// The keys as shown, when the desktop bound others.
    void setChord(const QString &chord);
    /// The hotkey whose keys chooseKeys() asks the desktop for (may be null).
    void setHotkey(HotkeyManager *hotkey);
    bool canChooseKeys() const;
    bool readInputDevices() const;
    void setReadInputDevices(bool on);
    QString inputDevicesNote() const;
    bool spokenCommands() const;
    void setSpokenCommands(bool on);
    QStringList microphoneLabels() const;
    int microphoneIndex() const;
    /// Stores the source of entry `index` (the default's: empty).
    void setMicrophoneIndex(int index);
    bool soundsEnabled() const;
    void setSoundsEnabled(bool on);
    bool pauseMedia() const;
    void setPauseMedia(bool on);
    bool recording() const { return m_recording; }
    QString hotkeyMessage() const { return m_hotkeyMessage; }
    bool idle() const;

    /// Waits for the next chord pressed in the card.
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void cancelRecording();
    /// A key of the card went down or up, by the window system's key code
    /// (evdev + 8). The chord is judged once every key is up: stored when
    /// allowed, refused with hotkeyMessage otherwise.
    Q_INVOKABLE void recordKey(int nativeKeyCode, bool down);

    /// "Choisir le raccourci…": the desktop shows its own way to choose the
    /// keys (GNOME a dialog, KDE its shortcut settings).
    Q_INVOKABLE void chooseKeys();

    /// Starts a session when idle, cancels the running one otherwise.
    Q_INVOKABLE void testOrStop();

Q_SIGNALS:
    void settingsChanged();
    void microphonesChanged();
    void idleChanged();
    void chordChanged();
    void recordingChanged();
    void hotkeyMessageChanged();

private:
    QPointer<AppStateMachine> m_stateMachine;
    BackendChoice m_backends;
    QPointer<HotkeyManager> m_hotkey;
    PulseSourceList m_sources;
    QString m_chord;
    ChordRecorder m_recorder;
    bool m_recording = false;
    QString m_hotkeyMessage;

    void setRecording(bool recording);
    void setHotkeyMessage(const QString &message);
};

} // namespace vesper
