#include "app/overlaywiring.h"

#include "app/backends.h"
#include "core/appstatemachine.h"
#include "speech/speechprovider.h"
#include "ui/overlay/layershelloverlay.h"
#include "ui/overlay/overlaywindow.h"

namespace vesper {

OverlayWiring::OverlayWiring(DesktopSession &session, AppStateMachine &machine,
                             SpeechProvider &speech, QObject *parent)
    : QObject(parent)
{
    m_window = std::make_unique<OverlayWindow>(machine.statePublisher());
    connect(&speech, &SpeechProvider::serverNotice, m_window->controller(),
            &OverlayController::setNotice);
    m_layerShell = showOverlay(*m_window, session);
}

OverlayWiring::~OverlayWiring() = default;

} // namespace vesper
