#pragma once

#include <QObject>

#include <memory>

namespace vesper {

class AppStateMachine;
class DesktopSession;
class LayerShellOverlay;
class OverlayWindow;
class SpeechProvider;

/// The overlay: the window that shows the session's state and the speech
/// engine's notices, put on screen the way desktop/ chose. Main thread.
class OverlayWiring : public QObject
{
    Q_OBJECT

public:
    OverlayWiring(DesktopSession &session, AppStateMachine &machine, SpeechProvider &speech,
                  QObject *parent = nullptr);
    ~OverlayWiring() override;

    OverlayWindow *window() const { return m_window.get(); }

private:
    std::unique_ptr<OverlayWindow> m_window;
    /// Shows the window's view where the compositor offers layer-shell.
    std::unique_ptr<LayerShellOverlay> m_layerShell;
};

} // namespace vesper
