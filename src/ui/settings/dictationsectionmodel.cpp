#include "ui/settings/dictationsectionmodel.h"

#include "core/appstatemachine.h"
#include "core/languages.h"
#include "core/vesperlogger.h"
#include "hotkey/evdevhotkeysource.h"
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
                                             std::function<void()> dictationModeChanged,
                                             QObject *parent)
    : QObject(parent)
    , m_stateMachine(&stateMachine)
    , m_chord(std::move(chord))
    , m_dictationModeChanged(std::move(dictationModeChanged))
{
    connect(&stateMachine, &AppStateMachine::stateChanged, this,
            &DictationSectionModel::idleChanged);
}

bool DictationSectionModel::readInputDevices() const
{
    return SettingsStore::shared().readInputDevices();
}

void DictationSectionModel::setReadInputDevices(bool on)
{
    if (on == readInputDevices())
        return;
    SettingsStore::shared().setReadInputDevices(on);
    Q_EMIT settingsChanged();
    // The hotkey is registered again: the keyboards are tried, or let go.
    if (m_dictationModeChanged)
        m_dictationModeChanged();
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

void DictationSectionModel::setModeIndex(int index)
{
    if (!inRange(kDictationModeChoices, index))
        return;
    const QString value =
        QString::fromLatin1(kDictationModeChoices[static_cast<std::size_t>(index)].value);
    const bool changed = value != SettingsStore::shared().dictationMode();
    SettingsStore::shared().setDictationMode(value);
    Q_EMIT settingsChanged();
    // The hotkey follows the new mode at once.
    if (changed && m_dictationModeChanged)
        m_dictationModeChanged();
}

void DictationSectionModel::setLanguageIndex(int index)
{
    if (!inRange(kDictationLanguages, index))
        return;
    SettingsStore::shared().setLanguage(
        QString::fromLatin1(kDictationLanguages[static_cast<std::size_t>(index)].code));
    Q_EMIT settingsChanged();
}

void DictationSectionModel::setOutputIndex(int index)
{
    if (!inRange(kOutputModeChoices, index))
        return;
    SettingsStore::shared().setOutputMode(
        QString::fromLatin1(kOutputModeChoices[static_cast<std::size_t>(index)].value));
    Q_EMIT settingsChanged();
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
    if (m_recording && m_recordingChanged)
        m_recordingChanged(false);
}

void DictationSectionModel::setHotkeyHooks(std::function<void(const HotkeyChord &)> changed,
                                           std::function<void(bool)> recordingChanged)
{
    m_hotkeyChanged = std::move(changed);
    m_recordingChanged = std::move(recordingChanged);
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
    SettingsStore::shared().setHotkey(*chord);
    m_chord = chord->displayName();
    Q_EMIT chordChanged();
    if (m_hotkeyChanged)
        m_hotkeyChanged(*chord);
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
    if (m_recordingChanged)
        m_recordingChanged(recording);
}

void DictationSectionModel::setHotkeyMessage(const QString &message)
{
    if (m_hotkeyMessage == message)
        return;
    m_hotkeyMessage = message;
    Q_EMIT hotkeyMessageChanged();
}

} // namespace vesper
