#include "ui/settings/firstrunsectionmodel.h"

#include "core/appstatemachine.h"
#include "models/whispermodelregistry.h"
#include "store/settingsstore.h"

namespace vesper {

namespace {

const QString kFastModel = QStringLiteral("parakeet-v3");

} // namespace

FirstRunSectionModel::FirstRunSectionModel(AppStateMachine &stateMachine, bool cpuOnly,
                                           QObject *parent)
    : QObject(parent)
    , m_stateMachine(&stateMachine)
    , m_cpuOnly(cpuOnly)
{
    connect(&SettingsStore::shared(), &SettingsStore::firstRunDismissedChanged, this,
            &FirstRunSectionModel::shownChanged);
    connect(&stateMachine, &AppStateMachine::stateChanged, this, &FirstRunSectionModel::follow);
}

bool FirstRunSectionModel::shown() const
{
    return !SettingsStore::shared().firstRunDismissed();
}

void FirstRunSectionModel::setHotkeyGuide(const QString &guide)
{
    if (guide == m_hotkeyGuide)
        return;
    m_hotkeyGuide = guide;
    Q_EMIT hotkeyGuideChanged();
}

QString FirstRunSectionModel::fastModelId()
{
    return kFastModel;
}

QString FirstRunSectionModel::fastModelName()
{
    const auto model = WhisperModelRegistry::model(kFastModel);
    return model ? model->displayName : kFastModel;
}

void FirstRunSectionModel::dismiss()
{
    SettingsStore::shared().setFirstRunDismissed(true);
}

void FirstRunSectionModel::testOrStop()
{
    if (!m_stateMachine)
        return;
    const AppState state = m_stateMachine->state();
    if (m_testing && state.isListening()) {
        m_stateMachine->endSession();
        return;
    }
    if (!state.isIdle())
        return;
    m_testing = true;
    m_testResult.clear();
    Q_EMIT testChanged();
    m_stateMachine->startSession();
}

void FirstRunSectionModel::follow(const AppState &state)
{
    if (!m_testing)
        return;
    if (state.isListening()) {
        m_testResult = QStringLiteral("À l'écoute : dites une phrase, puis « Stop ».");
    } else if (state.isProcessing()) {
        m_testResult = QStringLiteral("Transcription…");
    } else if (state.isSuccess()) {
        m_testResult = QStringLiteral("Entendu : « %1 »").arg(state.text());
        m_testing = false;
    } else if (state.isError()) {
        m_testResult = state.description();
        m_testing = false;
    } else {
        m_testing = false; // cancelled
    }
    Q_EMIT testChanged();
}

} // namespace vesper
