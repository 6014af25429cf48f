#include "app/settingswindowhost.h"

#include "core/vesperlogger.h"

#include <utility>

namespace vesper {

SettingsWindowHost::SettingsWindowHost(std::function<SettingsServices()> services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

SettingsWindowHost::~SettingsWindowHost()
{
    // Dropped from the host first: its closing handler then leaves it alone.
    delete std::exchange(m_window, nullptr).data();
}

void SettingsWindowHost::open()
{
    vlog(QStringLiteral("openSettings() appelé"));
    if (m_window && m_window->isVisible()) {
        m_window->bringToFront();
        return;
    }
    if (m_window)
        m_window->deleteLater();
    auto *window = new SettingsWindow(m_services());
    // Closing the window drops it; the next request builds a new one.
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (!visible && m_window == window) {
            m_window = nullptr;
            window->deleteLater();
        }
    });
    m_window = window;
    Q_EMIT opened(window);
    window->bringToFront();
}

void SettingsWindowHost::openAtUpdate()
{
    open();
    if (m_window)
        m_window->showUpdateCard();
}

void SettingsWindowHost::openAtModel()
{
    open();
    if (m_window)
        m_window->showModelCard();
}

void SettingsWindowHost::openAtFirstRun()
{
    open();
    if (m_window)
        m_window->showFirstRunCard();
}

} // namespace vesper
