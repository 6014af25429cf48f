#include "store/launchatlogin.h"

#include "core/vesperlogger.h"
#include "store/settingsstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace vesper {

LaunchAtLogin::LaunchAtLogin(const QString &program, QObject *parent)
    : QObject(parent)
    , m_program(program.isEmpty() ? QCoreApplication::applicationFilePath() : program)
{
    // The entry follows the setting, whoever changes it.
    connect(&SettingsStore::shared(), &SettingsStore::launchAtLoginChanged, this,
            [this](bool enabled) {
                sync();
                Q_EMIT enabledChanged(enabled);
            });
}

bool LaunchAtLogin::isEnabled() const
{
    return SettingsStore::shared().launchAtLogin();
}

void LaunchAtLogin::setEnabled(bool enabled)
{
    const bool unchanged = enabled == isEnabled();
    SettingsStore::shared().setLaunchAtLogin(enabled); // a change comes back through the store
    if (unchanged)
        sync(); // the entry may have been removed or moved meanwhile
    vlog(QStringLiteral("AppDelegate: Lancement au démarrage %1")
             .arg(enabled ? QStringLiteral("activé") : QStringLiteral("désactivé")));
}

void LaunchAtLogin::sync()
{
    QFile::remove(legacyEntryPath());
    if (isEnabled()) {
        if (!write())
            vlog(QStringLiteral("AppDelegate: ERREUR écriture de ") + entryPath());
    } else {
        QFile::remove(entryPath());
    }
}

QString LaunchAtLogin::entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/app.vesper.Vesper.desktop");
}

QString LaunchAtLogin::legacyEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/vesper.desktop");
}

QString LaunchAtLogin::execArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString escaped;
    bool quote = false;
    for (const QChar c : argument) {
        if (reserved.contains(c))
            quote = true;
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quote ? QLatin1Char('"') + escaped + QLatin1Char('"') : escaped;
}

QString LaunchAtLogin::entryText(const QString &program)
{
    // The file format escapes backslashes once more in string values.
    QString exec = execArgument(program);
    exec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Vesper\n"
                          "Comment=Dictée vocale locale\n"
                          "Exec=%1\n"
                          "Icon=vesper\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(exec);
}

bool LaunchAtLogin::write() const
{
    QDir().mkpath(QFileInfo(entryPath()).absolutePath());
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(entryText(m_program).toUtf8());
    return file.commit();
}

} // namespace vesper
