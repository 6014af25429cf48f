/*
 * Builds the tray controller from the hooks and keeps it in step with two sources: each session
 * state sets the busy flag and status text, and updater changes rebuild the menu only when the
 * offered update version differs from the last one seen.
 */
#include "app/traywiring.h"

#include "core/appstatemachine.h"
#include "update/updateservice.h"

namespace vesper {

TrayWiring::TrayWiring(TrayController::Hooks hooks, AppStateMachine &machine,
                       UpdateService &updates, QObject *parent)
    : QObject(parent)
    , m_tray(std::make_unique<TrayController>(std::move(hooks)))
{
    // The tray is the context object, so both connections end when m_tray is destroyed.
    connect(&machine, &AppStateMachine::stateChanged, m_tray.get(),
            [tray = m_tray.get()](const AppState &state) {
                tray->setBusy(!state.isIdle());
                tray->setStatus(state.isIdle() ? QString() : state.description());
            });
    connect(&updates, &UpdateService::stateChanged, m_tray.get(),
            [this, &updates, shown = std::optional<QString>()](const UpdateState &) mutable {
                const auto notice = updates.availableUpdateVersion();
                if (notice == shown)
                    return;
                shown = notice;
                m_tray->rebuild();
            });
}

TrayWiring::~TrayWiring() = default;

} // namespace vesper
