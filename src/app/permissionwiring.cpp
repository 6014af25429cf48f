#include "app/permissionwiring.h"

#include "app/backends.h"
#include "core/vesperlogger.h"
#include "desktop/desktoppermissionprobe.h"
#include "output/keysynthesizer.h"
#include "store/settingsstore.h"

#include <QPointer>

namespace vesper {

namespace {

std::unique_ptr<DesktopPermissionProbe> makeProbe(const DesktopSession &session,
                                                  DesktopPermissionProbe **kept)
{
    auto probe = std::make_unique<DesktopPermissionProbe>(session.info(), session.choice(),
                                                          &keyboardReadProblem);
    *kept = probe.get();
    return probe;
}

} // namespace

PermissionWiring::PermissionWiring(const DesktopSession &session, QObject *parent)
    : QObject(parent)
    , m_manager(makeProbe(session, &m_probe))
{
    // The microphone's dot follows the chosen source.
    connect(&SettingsStore::shared(), &SettingsStore::inputDeviceChanged, this,
            &PermissionWiring::checkLater);
}

PermissionWiring::~PermissionWiring() = default;

void PermissionWiring::followKeys(KeySynthesizer *keys)
{
    if (!keys) {
        m_probe->setPasteAccess(KeyboardAccess::Unavailable);
        return;
    }
    m_probe->setPasteAccess(keys->access());
    connect(keys, &KeySynthesizer::accessChanged, this, [this](KeyboardAccess access) {
        m_probe->setPasteAccess(access);
        checkLater();
    });
}

void PermissionWiring::setHotkeyBackend(HotkeyBackend serving)
{
    m_probe->setHotkeyBackend(serving);
    checkLater();
}

void PermissionWiring::noteControlCommand()
{
    if (readSessionEnvironment().isWayland())
        m_probe->noteControlCommand(); // the compositor runs them: a hotkey
}

std::optional<QString> PermissionWiring::keyboardAccessProblem() const
{
    if (m_probe->inputControlAvailable())
        return std::nullopt;
    const QString problem = m_probe->inputControlProblem();
    return problem.isEmpty() ? QStringLiteral("Collage ou raccourci indisponible") : problem;
}

void PermissionWiring::start()
{
    m_manager.checkAllAndPrompt();
    m_manager.startPeriodicCheck();
}

void PermissionWiring::watchAccess()
{
    QPointer<PermissionWiring> self(this);
    m_subscriptions.push_back(m_manager.hasAccess.subscribe([self](const bool &granted) {
        if (!self || self->m_lastAccess == granted)
            return; // only changes matter here
        self->m_lastAccess = granted;
        if (granted) {
            vlog(QStringLiteral("Raccourci et collage disponibles — re-register hotkey"));
            Q_EMIT self->accessGranted();
        }
    }));
}

void PermissionWiring::checkLater()
{
    QMetaObject::invokeMethod(
        this, [this] { m_manager.checkAll(); }, Qt::QueuedConnection);
}

} // namespace vesper
