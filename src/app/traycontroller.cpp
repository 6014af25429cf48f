/*
 * Shows the tray icon and a context menu whose entries come from trayMenuItems over the current
 * hook values. The menu is rebuilt at construction, before each show through aboutToShow, and when
 * the chord changes. Each enabled button calls trigger, which dispatches to the hooks. An event
 * filter runs the entries' shortcuts while the menu is open. With no tray host at start, a timer
 * polls until one appears and then shows the icon.
 */
#include "app/traycontroller.h"

#include "core/vesperlogger.h"

#include <QAction>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>

namespace vesper {

namespace {

// Icons come from the resources, e.g. "tray-active" gives ":/icons/tray-active.svg".
QIcon iconNamed(const QString &name)
{
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(name));
}

} // namespace

TrayController::TrayController(Hooks hooks, std::chrono::milliseconds hostPollInterval,
                               QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("vesperTrayMenu"));
    // A context menu's own shortcuts never fire (Qt matches them through the
    // menu's parent action, which a tray menu lacks): the open menu handles them.
    m_menu->installEventFilter(this);
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayController::rebuild);
    rebuild();

    m_icon.setIcon(iconNamed(QStringLiteral("tray")));
    m_icon.setToolTip(QStringLiteral("Vesper"));
    m_icon.setContextMenu(m_menu.get());
    // A left click opens the same menu as a right click. Two clicks in quick
    // succession arrive as a double click: that opens it as well.
    connect(&m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
                // The visibility check keeps a click on an already open menu from popping it
                // again. The popup goes under the icon when the host reports its geometry, else at
                // the cursor.
                if ((r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) &&
                    !m_menu->isVisible())
                    m_menu->popup(m_icon.geometry().isValid() ? m_icon.geometry().bottomLeft()
                                                              : QCursor::pos());
            });

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_icon.show();
    } else {
        vlog(QStringLiteral("AppDelegate: Pas de zone de notification — icône en attente"));
        showWhenHostAppears(hostPollInterval);
    }
}

TrayController::~TrayController() = default;

bool TrayController::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses on the menu are handled here; everything else goes to the base filter.
    if (watched != m_menu.get() || event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const QKeySequence pressed(key->keyCombination());
    for (QAction *action : m_menu->actions()) {
        if (action->shortcut().isEmpty() || !action->isEnabled())
            continue;
        // Only an exact match counts: pressing Ctrl+Q matches the Quit entry's "Ctrl+Q". The menu
        // is hidden before the action runs, and returning true consumes the key.
        if (action->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
            m_menu->hide();
            action->trigger();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TrayController::showWhenHostAppears(std::chrono::milliseconds interval)
{
    m_hostPoll.setInterval(interval);
    // The timer keeps firing at the interval until the host reports a tray, then stops itself.
    connect(&m_hostPoll, &QTimer::timeout, this, [this] {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return;
        m_hostPoll.stop();
        vlog(QStringLiteral("AppDelegate: Zone de notification disponible — icône affichée"));
        m_icon.show();
    });
    m_hostPoll.start();
}

void TrayController::setChord(const QString &chord)
{
    // An unchanged chord returns early and skips a rebuild.
    if (m_hooks.chord == chord)
        return;
    m_hooks.chord = chord;
    rebuild();
}

void TrayController::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    m_icon.setIcon(iconNamed(busy ? QStringLiteral("tray-active") : QStringLiteral("tray")));
}

void TrayController::setStatus(const QString &words)
{
    if (words == m_status)
        return;
    m_status = words;
    m_icon.setToolTip(words.isEmpty() ? QStringLiteral("Vesper")
                                      : QStringLiteral("Vesper — ") + words);
}

void TrayController::rebuild()
{
    m_menu->clear();
    // Optional hooks left unset count as no update, incomplete permissions, no missing model and
    // no last dictation. The problem text is asked for only while permissions are incomplete. The
    // state hook is called unconditionally, so it must be set.
    const auto update = m_hooks.updateVersion ? m_hooks.updateVersion() : std::nullopt;
    const bool complete = m_hooks.permissionsComplete && m_hooks.permissionsComplete();
    const QString problem =
        !complete && m_hooks.permissionsProblem ? m_hooks.permissionsProblem() : QString();
    for (const TrayMenuItem &item :
         trayMenuItems(m_hooks.state(), complete, update, m_hooks.chord,
                       m_hooks.modelMissing && m_hooks.modelMissing(), problem,
                       m_hooks.hasLastDictation && m_hooks.hasLastDictation())) {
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
        // Labels and captions are added disabled, so they show but do nothing; only buttons get a
        // triggered connection.
        if (item.kind != TrayMenuItem::Kind::Button) {
            action->setEnabled(false);
            continue;
        }
        // The action value is copied into the lambda because the item list is a temporary.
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
    case TrayAction::PasteLast:
        // PasteLast and OpenUpdate are optional; an unset openUpdate falls back to opening the
        // settings. The other hooks used here are called without a check.
        if (m_hooks.pasteLast)
            m_hooks.pasteLast();
        break;
    case TrayAction::OpenSettings:
        m_hooks.openSettings();
        break;
    case TrayAction::OpenUpdate:
        if (m_hooks.openUpdate)
            m_hooks.openUpdate();
        else
            m_hooks.openSettings();
        break;
    case TrayAction::Quit:
        m_hooks.quit();
        break;
    case TrayAction::None:
        break;
    }
}

} // namespace vesper
