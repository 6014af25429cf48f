#include "store/permissionsmanager.h"

#include "core/vesperlogger.h"

namespace vesper {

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
    hasMic.set(m_probe->microphoneAvailable());
    hasSpeech.set(m_probe->speechRecognitionAllowed());
    const bool access = m_probe->inputControlAvailable();
    m_accessProblem = access ? QString() : m_probe->inputControlProblem();
    hasAccess.set(access);
    Q_EMIT changed();
}

void PermissionsManager::checkAllAndPrompt()
{
    checkAll();
    if (!hasMic.value())
        requestMic();
    if (!hasSpeech.value())
        requestSpeech();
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
    const bool available = m_probe->microphoneAvailable();
    if (!available)
        vlog(QStringLiteral("Audio: Microphone indisponible — ") + m_probe->microphoneProblem());
    hasMic.set(available);
    Q_EMIT changed();
}

void PermissionsManager::requestSpeech()
{
    hasSpeech.set(m_probe->speechRecognitionAllowed());
    Q_EMIT changed();
}

} // namespace vesper
