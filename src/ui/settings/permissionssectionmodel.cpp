/*
 * Backs the permissions card by reading a PermissionsManager through a guarded pointer and turning
 * its three statuses into rows. Once that manager is gone, every getter answers false, an empty
 * string or an empty list. The manager's changed signal is relayed as the card's own changed, so
 * QML rereads all properties together. A click on a row either asks the manager for the microphone
 * again or opens the help. The link first tries an installed sound-settings program and falls back
 * to the help. Both launching and opening go through function objects that setLauncher and
 * setOpener can replace.
 */
#include "ui/settings/permissionssectionmodel.h"

#include "core/vesperlogger.h"
#include "store/permissionsmanager.h"
#include "ui/settings/productsite.h"
#include "ui/settings/sectionrules.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace vesper {

PermissionsSectionModel::PermissionsSectionModel(PermissionsManager &permissions, QObject *parent)
    : QObject(parent)
    , m_permissions(&permissions)
    , m_launch([](const QStringList &command) {
        // The default launcher treats the first entry as the program and the rest as its
        // arguments: {"gnome-control-center", "sound"} starts gnome-control-center with the one
        // argument sound. It returns startDetached's result, so openSystemSettings can fall back
        // to the help when the start fails.
        return QProcess::startDetached(command.first(), command.mid(1));
    })
    , m_open([](const QUrl &location) { QDesktopServices::openUrl(location); })
{
    // Every property is declared NOTIFY changed, so relaying this one signal refreshes the whole
    // card.
    connect(&permissions, &PermissionsManager::changed, this, &PermissionsSectionModel::changed);
}

bool PermissionsSectionModel::hasMic() const
{
    // The QPointer becomes null when the manager is destroyed, so it is tested before the status
    // is read.
    return m_permissions && m_permissions->hasMic.value();
}

bool PermissionsSectionModel::hasAccess() const
{
    return m_permissions && m_permissions->hasAccess.value();
}

bool PermissionsSectionModel::allGranted() const
{
    return m_permissions && m_permissions->allGranted();
}

QString PermissionsSectionModel::accessProblem() const
{
    // The problem text is only passed on while access is missing; once access is granted the card
    // gets an empty string, whatever the manager holds.
    return m_permissions && !m_permissions->hasAccess.value() ? m_permissions->accessProblem()
                                                              : QString();
}

QVariantMap PermissionsSectionModel::row(const QString &key, const QString &name,
                                         const QString &icon, const PermissionStatus &status)
{
    QString state;
    // Each state maps to the lowercase word that the row's "state" key carries to the card.
    switch (status.state) {
    case PermissionState::Granted:
        state = QStringLiteral("granted");
        break;
    case PermissionState::Pending:
        state = QStringLiteral("pending");
        break;
    case PermissionState::Missing:
        state = QStringLiteral("missing");
        break;
    }
    return {{QStringLiteral("key"), key},
            {QStringLiteral("name"), name},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("state"), state},
            {QStringLiteral("label"), status.label},
            {QStringLiteral("detail"), status.detail}};
}

QVariantList PermissionsSectionModel::rows() const
{
    if (!m_permissions)
        return {};
    // The order fixes the row indices that requestPermission receives: 0 is the microphone, 1 the
    // keys, 2 the hotkey.
    return {row(QStringLiteral("mic"), QStringLiteral("Micro"), QStringLiteral("mic.fill"),
                m_permissions->microphone()),
            row(QStringLiteral("keyboard"), QStringLiteral("Collage"), QStringLiteral("doc.on.doc"),
                m_permissions->keyboard()),
            row(QStringLiteral("shortcut"), QStringLiteral("Raccourci"), QStringLiteral("keyboard"),
                m_permissions->shortcut())};
}

QString PermissionsSectionModel::settingsLinkText() const
{
    return m_permissions && !hasMic() ? QStringLiteral("Ouvrir les réglages du son")
                                      : QStringLiteral("Aide : collage et raccourci");
}

void PermissionsSectionModel::requestPermission(int which)
{
    if (!m_permissions)
        return;
    // Indices outside 0 to 2 are ignored.
    switch (which) {
    case 0:
        if (!hasMic())
            m_permissions->requestMic();
        break;
    case 1:
        // Keys and the hotkey cannot be requested from here, so a pending or missing state only
        // opens the help.
        if (m_permissions->keyboard().state != PermissionState::Granted)
            openHelp();
        break;
    case 2:
        if (m_permissions->shortcut().state != PermissionState::Granted)
            openHelp();
        break;
    default:
        break;
    }
}

QStringList PermissionsSectionModel::installedSoundSettings()
{
    // findExecutable searches PATH, and the first listed program found wins. On a machine with
    // only pavucontrol the result is {"pavucontrol"}; with none of them it is empty.
    return firstAvailableCommand(soundSettingsCommands(), [](const QString &program) {
        return !QStandardPaths::findExecutable(program).isEmpty();
    });
}

void PermissionsSectionModel::openSystemSettings()
{
    if (!m_permissions)
        return;
    // With the microphone granted, the link goes straight to the help.
    if (!hasMic()) {
        const QStringList command = installedSoundSettings();
        // An empty command or a failed launch falls through to the log line and then to the help.
        if (!command.isEmpty() && m_launch(command))
            return;
        vlog(QStringLiteral("Audio: Aucun réglage du son trouvé (gnome-control-center, "
                            "systemsettings, pavucontrol)"));
    }
    openHelp(); // the help says what each permission needs
}

void PermissionsSectionModel::openHelp()
{
    // No location is returned when the README is absent and the site address is invalid; nothing
    // opens then, and nothing is logged.
    if (const auto location = helpLocation(QCoreApplication::applicationDirPath()))
        m_open(*location);
}

} // namespace vesper
