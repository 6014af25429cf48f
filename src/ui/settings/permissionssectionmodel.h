#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace vesper {

class PermissionsManager;

/// The permissions card: three dots and, while one is missing, the link to
/// the desktop's settings.
class PermissionsSectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by SettingsWindow")

    Q_PROPERTY(bool hasMic READ hasMic NOTIFY changed)
    Q_PROPERTY(bool hasSpeech READ hasSpeech NOTIFY changed)
    Q_PROPERTY(bool hasAccess READ hasAccess NOTIFY changed)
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
    bool hasSpeech() const;
    bool hasAccess() const;
    bool allGranted() const;
    QString accessProblem() const;

    /// A click on a dot: 0 microphone, 1 speech, 2 accessibility. Asks again
    /// for a missing permission (keyboard access: opens the help); does
    /// nothing for a granted one.
    Q_INVOKABLE void requestPermission(int which);
    /// "Ouvrir Reglages Systeme": the desktop's sound settings when the
    /// microphone is missing, otherwise the help on keyboard access (the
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
