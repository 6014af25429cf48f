#include "ui/settings/dictationsectionmodel.h"

#include "core/appstatemachine.h"
#include "core/languages.h"
#include "core/vesperlogger.h"
#include "hotkey/evdevhotkeysource.h"
#include "hotkey/hotkeymanager.h"
#include "store/settingsstore.h"
#include "ui/settings/sectionrules.h"

namespace vesper {

namespace {

template<typename Choices> QStringList labelsOf(const Choices &choices)
{
    QStringList labels;
    for (const auto &choice : choices)
        labels.append(QString::fromUtf8(choice.label));
    return labels;
}

template<typename Choices> int indexOf(const Choices &choices, const QString &value)
{
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (value == QLatin1String(choices[i].value))
            return static_cast<int>(i);
    }
    return -1;
}

template<typename Choices> bool inRange(const Choices &choices, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < choices.size();
}

} // namespace

DictationSectionModel::DictationSectionModel(AppStateMachine &stateMachine, QString chord,
                                             QObject *parent, BackendChoice backends)
    : QObject(parent)
    , m_stateMachine(&stateMachine)
    , m_backends(std::move(backends))
    , m_chord(std::move(chord))
{
    connect(&stateMachine, &AppStateMachine::stateChanged, this,
            &DictationSectionModel::idleChanged);
    const SettingsStore *store = &SettingsStore::shared();
    connect(store, &SettingsStore::dictationModeChanged, this,
            &DictationSectionModel::settingsChanged);
    connect(store, &SettingsStore::languageChanged, this, &DictationSectionModel::settingsChanged);
    connect(store, &SettingsStore::outputModeChanged, this,
            &DictationSectionModel::settingsChanged);
    connect(store, &SettingsStore::readInputDevicesChanged, this,
            &DictationSectionModel::settingsChanged);
    connect(store, &SettingsStore::spokenCommandsChanged, this,
            &DictationSectionModel::settingsChanged);
    connect(store, &SettingsStore::soundsEnabledChanged, this,
            &DictationSectionModel::settingsChanged);
    connect(store, &SettingsStore::pauseMediaWhileDictatingChanged, this,
            &DictationSectionModel::settingsChanged);
    connect(store, &SettingsStore::inputDeviceChanged, this,
            &DictationSectionModel::microphonesChanged);
    connect(&m_sources, &PulseSourceList::sourcesChanged, this,
            &DictationSectionModel::microphonesChanged);
}

void DictationSectionModel::setHotkey(HotkeyManager *hotkey)
{
    m_hotkey = hotkey;
    Q_EMIT chordChanged();
}

bool DictationSectionModel::canChooseKeys() const
{
    return m_hotkey && m_hotkey->canChooseKeys();
}

void DictationSectionModel::chooseKeys()
{
    if (!m_hotkey || !m_hotkey->chooseKeys())
        vlog(QStringLiteral("Hotkey: aucun bureau à qui demander le raccourci"));
}

bool DictationSectionModel::spokenCommands() const
{
    return SettingsStore::shared().spokenCommands();
}

void DictationSectionModel::setSpokenCommands(bool on)
{
    SettingsStore::shared().setSpokenCommands(on);
}

QStringList DictationSectionModel::microphoneLabels() const
{
    return microphoneChoices(m_sources.sources(), SettingsStore::shared().inputDevice()).labels;
}

int DictationSectionModel::microphoneIndex() const
{
    return microphoneChoices(m_sources.sources(), SettingsStore::shared().inputDevice()).index;
}

void DictationSectionModel::setMicrophoneIndex(int index)
{
    const MicrophoneChoices choices =
        microphoneChoices(m_sources.sources(), SettingsStore::shared().inputDevice());
    if (index < 0 || index >= choices.names.size())
        return;
    const QString name = choices.names.at(index);
    vlog(QStringLiteral("Micro choisi : %1")
             .arg(name.isEmpty() ? QStringLiteral("par défaut") : name));
    SettingsStore::shared().setInputDevice(name);
}

bool DictationSectionModel::soundsEnabled() const
{
    return SettingsStore::shared().soundsEnabled();
}

void DictationSectionModel::setSoundsEnabled(bool on)
{
    SettingsStore::shared().setSoundsEnabled(on);
}

bool DictationSectionModel::pauseMedia() const
{
    return SettingsStore::shared().pauseMediaWhileDictating();
}

void DictationSectionModel::setPauseMedia(bool on)
{
    SettingsStore::shared().setPauseMediaWhileDictating(on);
}

bool DictationSectionModel::readInputDevices() const
{
    return SettingsStore::shared().readInputDevices();
}

void DictationSectionModel::setReadInputDevices(bool on)
{
    // The store tells the card and whoever watches the hotkey (the keyboards
    // are tried, or let go).
    SettingsStore::shared().setReadInputDevices(on);
}

QString DictationSectionModel::inputDevicesNote() const
{
    QString note = QStringLiteral(
        "Vesper lit alors toutes les touches tapées (mots de passe compris) pour reconnaître le "
        "raccourci, sans rien retenir ; il faut être dans le groupe « input ».");
    if (readInputDevices()) {
        const QString problem = EvdevKeyboards().problem();
        if (!problem.isEmpty())
            note += QLatin1Char('\n') + problem;
    }
    return note;
}

QStringList DictationSectionModel::modeLabels()
{
    return labelsOf(kDictationModeChoices);
}

QStringList DictationSectionModel::languageLabels()
{
    QStringList labels;
    for (const DictationLanguage &language : kDictationLanguages)
        labels.append(QString::fromUtf8(language.label));
    return labels;
}

QStringList DictationSectionModel::outputLabels()
{
    return labelsOf(kOutputModeChoices);
}

int DictationSectionModel::modeIndex() const
{
    return indexOf(kDictationModeChoices, SettingsStore::shared().dictationMode());
}

int DictationSectionModel::languageIndex() const
{
    return dictationLanguageIndex(SettingsStore::shared().language());
}

int DictationSectionModel::outputIndex() const
{
    return indexOf(kOutputModeChoices, SettingsStore::shared().outputMode());
}

QString DictationSectionModel::outputNote() const
{
    return outputPathNote(SettingsStore::shared().outputModeEnum(), m_backends);
}

void DictationSectionModel::setModeIndex(int index)
{
    if (!inRange(kDictationModeChoices, index))
        return;
    // The hotkey follows the new mode at once: its owner listens to the store.
    SettingsStore::shared().setDictationMode(
        QString::fromLatin1(kDictationModeChoices[static_cast<std::size_t>(index)].value));
}

void DictationSectionModel::setLanguageIndex(int index)
{
    if (!inRange(kDictationLanguages, index))
        return;
    SettingsStore::shared().setLanguage(
        QString::fromLatin1(kDictationLanguages[static_cast<std::size_t>(index)].code));
}

void DictationSectionModel::setOutputIndex(int index)
{
    if (!inRange(kOutputModeChoices, index))
        return;
    SettingsStore::shared().setOutputMode(
        QString::fromLatin1(kOutputModeChoices[static_cast<std::size_t>(index)].value));
}

bool DictationSectionModel::idle() const
{
    return !m_stateMachine || m_stateMachine->state().isIdle();
}

void DictationSectionModel::testOrStop()
{
    if (!m_stateMachine)
        return;
    if (m_stateMachine->state().isIdle())
        m_stateMachine->startSession();
    else
        m_stateMachine->forceCancel();
}

DictationSectionModel::~DictationSectionModel()
{
    setRecording(false);
}

void DictationSectionModel::startRecording()
{
    m_recorder.clear();
    setHotkeyMessage({});
    setRecording(true);
}

void DictationSectionModel::cancelRecording()
{
    m_recorder.clear();
    setRecording(false);
}

void DictationSectionModel::recordKey(int nativeKeyCode, bool down)
{
    if (!m_recording)
        return;
    constexpr int kEvdevOffset = 8; // X11 and XKB key codes are evdev codes plus 8
    const int code = nativeKeyCode - kEvdevOffset;
    if (code <= 0)
        return;
    if (down) {
        m_recorder.keyDown(code);
        return;
    }
    const std::optional<HotkeyChord> chord = m_recorder.keyUp(code);
    if (!chord)
        return;
    setRecording(false);
    if (const std::optional<QString> refusal = chordRefusal(*chord)) {
        vlog(QStringLiteral("Raccourci refusé (%1) : %2").arg(chord->displayName(), *refusal));
        setHotkeyMessage(*refusal);
        return;
    }
    m_chord = chord->displayName();
    Q_EMIT chordChanged();
    SettingsStore::shared().setHotkey(*chord); // the hotkey's owner follows the store
}

void DictationSectionModel::setChord(const QString &chord)
{
    if (chord == m_chord)
        return;
    m_chord = chord;
    Q_EMIT chordChanged();
}

void DictationSectionModel::setRecording(bool recording)
{
    if (m_recording == recording)
        return;
    m_recording = recording;
    Q_EMIT recordingChanged();
}

void DictationSectionModel::setHotkeyMessage(const QString &message)
{
    if (m_hotkeyMessage == message)
        return;
    m_hotkeyMessage = message;
    Q_EMIT hotkeyMessageChanged();
}

} // namespace vesper
