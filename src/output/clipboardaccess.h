#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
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

    /// What a reader of an offered text did.
    enum class ReadKind {
        Text,  ///< read the text itself
        Query, ///< asked which formats are offered (X11 TARGETS)
    };
    /// Called on the main thread at each read of an offered text (and, where
    /// the back end sees them, each query) that may come from the focused
    /// application.
    using ReadObserver = std::function<void(ReadKind)>;
    /// Puts `text` on the clipboard (and on the primary selection too when
    /// `primaryToo` and the back end has one), served by this process, and
    /// tells `onRead` of each read of it. A read the back end knows to come
    /// from another client than the focused window's (a clipboard manager)
    /// is not told. A back end that cannot see reads sets the text and never
    /// calls `onRead`.
    virtual void offerText(const QString &text, bool primaryToo, ReadObserver onRead)
    {
        setText(text);
        if (primaryToo)
            setPrimaryText(text);
        (void)onRead;
    }

    /// The primary selection (what X11 terminals paste with Shift+Insert),
    /// where the back end has one; the same operations as above.
    virtual bool hasPrimarySelection() const { return false; }
    virtual SavedClipboard savePrimary() { return {}; }
    virtual void setPrimaryText(const QString &) {}
    virtual void restorePrimary(const SavedClipboard &) {}
};

/// The toolkit's clipboard: X11 sessions, and XWayland where the compositor
/// has no data-control protocol (Wayland applications see the X11 clipboard).
/// Offered texts are served by an X11 selection owner of our own, which sees
/// every read; the saved clipboard goes back through the toolkit.
std::unique_ptr<ClipboardAccess> makeQtClipboardAccess();

/// The compositor's data-control protocol (wlroots compositors, KWin,
/// Hyprland): reads and sets the clipboard without a window or focus.
/// nullptr when the compositor does not offer it or has no seat.
std::unique_ptr<ClipboardAccess>
makeDataControlClipboard(std::shared_ptr<WaylandConnection> wayland);

} // namespace vesper
