#include "store/permissionsmanager.h"

#include "core/vesperlogger.h"

namespace vesper {

namespace {

PermissionStatus fromFlag(bool granted, QString problem)
{
    if (granted)
        return {PermissionState::Granted, QStringLiteral("accordé"), {}};
    return {PermissionState::Missing, QStringLiteral("manquant"), std::move(problem)};
}

} // namespace

PermissionStatus PermissionProbe::microphoneStatus()
{
    if (microphoneAvailable())
        return {PermissionState::Granted, QStringLiteral("joignable"), {}};
    return {PermissionState::Missing, QStringLiteral("absent"), microphoneProblem()};
}

PermissionsManager::PermissionsManager(std::unique_ptr<PermissionProbe> probe,
                                       std::chrono::milliseconds pollInterval, QObject *parent)
    : QObject(parent)
    , m_probe(std::move(probe))
    , m_pollInterval(pollInterval)
{
}

PermissionsManager::~PermissionsManager()
{
    stopPeriodicCheck();
}

void PermissionsManager::checkAll()
{
    m_microphone = m_probe->microphoneStatus();
    hasMic.set(m_microphone.state == PermissionState::Granted);
    const bool access = m_probe->inputControlAvailable();
    m_accessProblem = access ? QString() : m_probe->inputControlProblem();
    m_keyboard = m_probe->keyboardStatus().value_or(fromFlag(access, m_accessProblem));
    m_shortcut = m_probe->shortcutStatus().value_or(fromFlag(access, m_accessProblem));
    hasAccess.set(access);
    Q_EMIT changed();
}

void PermissionsManager::checkAllAndPrompt()
{
    checkAll();
    if (!hasMic.value())
        requestMic();
    // Missing keyboard access opens nothing at launch: the tray and the
    // permissions card say what is missing and link to the help.
}

void PermissionsManager::startPeriodicCheck()
{
    stopPeriodicCheck();
    m_timer = new QTimer(this);
    m_timer->setInterval(m_pollInterval);
    connect(m_timer, &QTimer::timeout, this, &PermissionsManager::checkAll);
    m_timer->start();
}

void PermissionsManager::stopPeriodicCheck()
{
    if (!m_timer)
        return;
    m_timer->stop();
    delete m_timer;
    m_timer = nullptr;
}

void PermissionsManager::requestMic()
{
    // There is no prompt to show on a plain desktop: look again and say what is missing.
    m_microphone = m_probe->microphoneStatus();
    const bool available = m_microphone.state == PermissionState::Granted;
    if (!available)
        vlog(QStringLiteral("Audio: Microphone indisponible — ") + m_microphone.detail);
    hasMic.set(available);
    Q_EMIT changed();
}

} // namespace vesper
