#pragma once

#include <QObject>
#include <QString>

namespace vesper {

/// "Lancer au démarrage": the setting `launchAtLogin` and the XDG autostart
/// entry (~/.config/autostart/app.vesper.Vesper.desktop, named after the
/// application's desktop file: the session starts it in a unit the desktop
/// portal knows Vesper by) that follows it, pointing at the running binary.
class LaunchAtLogin : public QObject
{
    Q_OBJECT
    /// Whether Vesper starts when the user logs in. Writing it writes or
    /// removes the autostart entry and stores the setting.
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)

public:
    /// `program` is the binary the entry starts (this executable when empty).
    explicit LaunchAtLogin(const QString &program = {}, QObject *parent = nullptr);

    bool isEnabled() const;
    void setEnabled(bool enabled);

    /// Rewrites the entry when the setting is on, so that it names the
    /// binary now running (after an update or a move); removes it when off.
    /// The entry older versions wrote (legacyEntryPath()) goes either way.
    void sync();

    /// $XDG_CONFIG_HOME/autostart/app.vesper.Vesper.desktop.
    static QString entryPath();
    /// $XDG_CONFIG_HOME/autostart/vesper.desktop, the name older versions used.
    static QString legacyEntryPath();
    /// The autostart entry's text for `program`.
    static QString entryText(const QString &program);
    /// `argument` as one argument of a desktop entry's Exec key (quoted and
    /// escaped as the Desktop Entry Specification says, before the string
    /// escaping of the file format).
    static QString execArgument(const QString &argument);

Q_SIGNALS:
    void enabledChanged(bool enabled);

private:
    bool write() const;

    QString m_program;
};

} // namespace vesper
