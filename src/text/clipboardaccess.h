#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace vesper {

class WaylandConnection;

/// What the clipboard held: every format with its bytes, in the order first
/// seen; a later item's bytes replace an earlier item's for the same format.
class SavedClipboard
{
public:
    void insert(const QString &format, const QByteArray &bytes);
    bool isEmpty() const { return m_entries.empty(); }
    const std::vector<std::pair<QString, QByteArray>> &entries() const { return m_entries; }

private:
    std::vector<std::pair<QString, QByteArray>> m_entries;
};

/// The offered formats worth saving: without the X11 pseudo-targets (and the
/// side-effect targets such as DELETE), and with one image format only — the
/// owner derives the others from the same picture, and reading them all can
/// take most of a second. PNG is preferred.
QStringList formatsToSave(const QStringList &offered);

/// The desktop clipboard as the paste path uses it: read every format, put
/// text on it, put saved formats back and serve them afterwards. Main thread.
class ClipboardAccess
{
public:
    virtual ~ClipboardAccess() = default;
    virtual SavedClipboard save() = 0;
    virtual void setText(const QString &text) = 0;
    /// Nothing happens for an empty save.
    virtual void restore(const SavedClipboard &saved) = 0;

    /// The primary selection (what X11 terminals paste with Shift+Insert),
    /// where the back end has one; the same operations as above.
    virtual bool hasPrimarySelection() const { return false; }
    virtual SavedClipboard savePrimary() { return {}; }
    virtual void setPrimaryText(const QString &) {}
    virtual void restorePrimary(const SavedClipboard &) {}
};

/// The toolkit's clipboard: X11 sessions, and XWayland where the compositor
/// has no data-control protocol (Wayland applications see the X11 clipboard).
std::unique_ptr<ClipboardAccess> makeQtClipboardAccess();

/// The compositor's data-control protocol (wlroots compositors, KWin,
/// Hyprland): reads and sets the clipboard without a window or focus.
/// nullptr when the compositor does not offer it or has no seat.
std::unique_ptr<ClipboardAccess>
makeDataControlClipboard(std::shared_ptr<WaylandConnection> wayland);

} // namespace vesper
