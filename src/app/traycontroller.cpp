#include "app/traycontroller.h"

#include "core/vesperlogger.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>

namespace vesper {

namespace {

QIcon iconNamed(const QString &name)
{
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(name));
}

} // namespace

TrayController::TrayController(Hooks hooks, QObject *parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("vesperTrayMenu"));
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayController::rebuild);
    rebuild();

    m_icon.setIcon(iconNamed(QStringLiteral("tray")));
    m_icon.setToolTip(QStringLiteral("Vesper"));
    m_icon.setContextMenu(m_menu.get());
    // A left click opens the same menu as a right click.
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger)
            m_menu->popup(m_icon.geometry().isValid() ? m_icon.geometry().bottomLeft()
                                                     : QCursor::pos());
    });

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_icon.show();
    } else {
        vlog(QStringLiteral("AppDelegate: Pas de zone de notification — icône en attente"));
        showWhenHostAppears();
    }
}

TrayController::~TrayController() = default;

void TrayController::showWhenHostAppears()
{
    m_hostPoll.setInterval(kTrayHostPollMs);
    connect(&m_hostPoll, &QTimer::timeout, this, [this] {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return;
        m_hostPoll.stop();
        vlog(QStringLiteral("AppDelegate: Zone de notification disponible — icône affichée"));
        m_icon.show();
    });
    m_hostPoll.start();
}

void TrayController::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    m_icon.setIcon(iconNamed(busy ? QStringLiteral("tray-active") : QStringLiteral("tray")));
}

void TrayController::rebuild()
{
    m_menu->clear();
    const auto update = m_hooks.updateVersion ? m_hooks.updateVersion() : std::nullopt;
    const bool complete = m_hooks.permissionsComplete && m_hooks.permissionsComplete();
    for (const TrayMenuItem &item : trayMenuItems(m_hooks.state(), complete, update, m_hooks.chord)) {
        if (item.kind == TrayMenuItem::Kind::Separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(item.text);
        if (!item.icon.isEmpty())
            action->setIcon(iconNamed(item.icon));
        if (!item.shortcut.isEmpty()) {
            action->setShortcut(QKeySequence(item.shortcut));
            action->setShortcutVisibleInContextMenu(true);
        }
        if (item.kind != TrayMenuItem::Kind::Button) {
            action->setEnabled(false);
            continue;
        }
        const TrayAction what = item.action;
        connect(action, &QAction::triggered, this, [this, what] { trigger(what); });
    }
}

void TrayController::trigger(TrayAction action)
{
    switch (action) {
    case TrayAction::TestOrStop:
        // Decided on the state at the moment of the click, not on the label shown.
        if (m_hooks.state().isIdle())
            m_hooks.startSession();
        else
            m_hooks.forceCancel();
        break;
    case TrayAction::OpenSettings: m_hooks.openSettings(); break;
    case TrayAction::Quit: m_hooks.quit(); break;
    case TrayAction::None: break;
    }
}

} // namespace vesper
