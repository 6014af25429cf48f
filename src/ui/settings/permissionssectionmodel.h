#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace vesper {

class PermissionsManager;
struct PermissionStatus;

/// The permissions card: what the dictation needs from this desktop — the
/// microphone on the sound server, the way keys reach the focused
/// application, the hotkey — each with its state and what serves it or what
/// is missing; while one is missing, a link to the sound settings or the help.
class PermissionsSectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by SettingsWindow")

    Q_PROPERTY(bool hasMic READ hasMic NOTIFY changed)
    Q_PROPERTY(bool hasAccess READ hasAccess NOTIFY changed)
    /// The card's rows, in order ("mic", "keyboard", "shortcut"): each a map
    /// with key, name, icon, state ("granted", "pending", "missing"), label
    /// (the state in words) and detail.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    /// The link's words: the sound settings while the microphone is missing,
    /// else the help.
    Q_PROPERTY(QString settingsLinkText READ settingsLinkText NOTIFY changed)
    Q_PROPERTY(bool allGranted READ allGranted NOTIFY changed)
    /// What keeps keyboard access from working and the fix; empty when granted.
    Q_PROPERTY(QString accessProblem READ accessProblem NOTIFY changed)

public:
    /// Starts a program detached; returns whether it started.
    using Launcher = std::function<bool(const QStringList &command)>;
    /// Opens a document or web address in the desktop's viewer.
    using Opener = std::function<void(const QUrl &location)>;

    explicit PermissionsSectionModel(PermissionsManager &permissions, QObject *parent = nullptr);

    bool hasMic() const;
    bool hasAccess() const;
    bool allGranted() const;
    QString accessProblem() const;
    QVariantList rows() const;
    QString settingsLinkText() const;

    /// One row as the card shows it.
    static QVariantMap row(const QString &key, const QString &name, const QString &icon,
                           const PermissionStatus &status);

    /// A click on a row: 0 microphone, 1 keys, 2 hotkey. Asks again for a
    /// missing microphone; for the others opens the help; does nothing for a
    /// granted one.
    Q_INVOKABLE void requestPermission(int which);
    /// The link: the desktop's sound settings when the microphone is
    /// missing, otherwise the help on the keyboard and the hotkey (the
    /// installed README, else the product web site).
    Q_INVOKABLE void openSystemSettings();

    /// The sound-settings program found on this machine, if any.
    static QStringList installedSoundSettings();
    void setLauncher(Launcher launcher) { m_launch = std::move(launcher); }
    void setOpener(Opener opener) { m_open = std::move(opener); }

Q_SIGNALS:
    void changed();

private:
    QPointer<PermissionsManager> m_permissions;
    Launcher m_launch;
    Opener m_open;

    void openHelp();
};

} // namespace vesper
