#pragma once

#include "app/traymenumodel.h"

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace vesper {

/// How often Vesper looks for a tray host when the desktop has none yet.
inline constexpr std::chrono::milliseconds kTrayHostPollInterval{2000};

/// The tray icon and its menu, rebuilt each time it opens.
class TrayController : public QObject
{
    Q_OBJECT

public:
    struct Hooks {
        std::function<AppState()> state;
        std::function<bool()> permissionsComplete;
        /// What is missing and the fix, while the permissions are incomplete.
        std::function<QString()> permissionsProblem;
        std::function<std::optional<QString>()> updateVersion;
        std::function<void()> startSession;
        std::function<void()> forceCancel;
        /// Whether the history holds a dictation to paste again.
        std::function<bool()> hasLastDictation;
        std::function<void()> pasteLast;
        std::function<void()> openSettings;
        /// The settings window, scrolled to the update card.
        std::function<void()> openUpdate;
        std::function<void()> quit;
        /// Whether no speech model is loaded (the state line then says so).
        std::function<bool()> modelMissing;
        QString chord;
    };

    explicit TrayController(Hooks hooks,
                            std::chrono::milliseconds hostPollInterval = kTrayHostPollInterval,
                            QObject *parent = nullptr);
    ~TrayController() override;

    QSystemTrayIcon *trayIcon() { return &m_icon; }
    QMenu *menu() { return m_menu.get(); }
    /// Rebuilds the menu's entries from the current values.
    void rebuild();
    /// Follows the session: a busy session shows the active icon.
    void setBusy(bool busy);
    /// The tooltip says the session's state in words ("Vesper — J'écoute..."),
    /// "Vesper" alone for none: the tray host shows it and gives it to screen
    /// readers (a tray icon has no accessibility events of its own).
    void setStatus(const QString &words);
    /// The hotkey's name shown in the menu; the menu follows at once.
    void setChord(const QString &chord);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showWhenHostAppears(std::chrono::milliseconds interval);
    void trigger(TrayAction action);

    Hooks m_hooks;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon m_icon;
    QTimer m_hostPoll;
    bool m_busy = false;
    QString m_status;
};

} // namespace vesper
