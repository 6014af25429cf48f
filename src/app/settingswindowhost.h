#pragma once

#include "ui/settings/settingswindow.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace vesper {

/// The settings window: one at a time, built on request over the services it
/// shows, brought forward when asked again, dropped when closed. Main thread.
class SettingsWindowHost : public QObject
{
    Q_OBJECT

public:
    /// `services` gives what a new window shows, at the moment it is built.
    explicit SettingsWindowHost(std::function<SettingsServices()> services,
                                QObject *parent = nullptr);
    ~SettingsWindowHost() override;

    /// Opens the window, or brings the open one forward.
    void open();
    /// Opens it at the update card, the model card or "Premiers pas".
    void openAtUpdate();
    void openAtModel();
    void openAtFirstRun();
    /// The open window; null when none is.
    SettingsWindow *window() const { return m_window; }

Q_SIGNALS:
    /// A new window was built, before it shows.
    void opened(vesper::SettingsWindow *window);

private:
    std::function<SettingsServices()> m_services;
    QPointer<SettingsWindow> m_window;
};

} // namespace vesper
