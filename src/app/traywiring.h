#pragma once

#include "app/traycontroller.h"

#include <QObject>

#include <memory>

namespace vesper {

class AppStateMachine;
class UpdateService;

/// The tray icon: its menu does what the hooks say; its icon and tooltip
/// follow the session, its update notice the updater (also in a menu
/// already open). Main thread.
class TrayWiring : public QObject
{
    Q_OBJECT

public:
    TrayWiring(TrayController::Hooks hooks, AppStateMachine &machine, UpdateService &updates,
               QObject *parent = nullptr);
    ~TrayWiring() override;

    TrayController *tray() const { return m_tray.get(); }

private:
    std::unique_ptr<TrayController> m_tray;
};

} // namespace vesper
