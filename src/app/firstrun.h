#pragma once

#include <QObject>

namespace vesper {

class HotkeyWiring;
class SettingsWindowHost;

/// "Premiers pas": a first start (no settings file yet) opens the settings
/// there, once; the guide on that card says how to dictate with the hotkey
/// back end at work and its keys. Main thread.
class FirstRun : public QObject
{
    Q_OBJECT

public:
    FirstRun(SettingsWindowHost &settings, HotkeyWiring &hotkey, QObject *parent = nullptr);

    /// At the launch: the settings at "Premiers pas" on a first start; the
    /// settings file written now keeps the next starts quiet.
    void openOnFirstStart();

private:
    /// The open window's guide follows the hotkey.
    void updateGuide();

    SettingsWindowHost &m_settings;
    HotkeyWiring &m_hotkey;
};

} // namespace vesper
