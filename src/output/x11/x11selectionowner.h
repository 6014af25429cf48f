#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vesper {

/// Serves a text on the X11 CLIPBOARD (and PRIMARY on demand) from a window
/// of its own, on its own connection, read on the main thread through a
/// socket notifier. It answers TARGETS, UTF8_STRING,
/// "text/plain;charset=utf-8" and STRING (Latin-1), sends texts larger than
/// the server's request size in INCR steps, refuses every other target, and
/// tells each read of the text as it is asked for.
///
/// A read counts as the focused application's unless the window manager
/// names an active window (_NET_ACTIVE_WINDOW) and the requestor's window
/// belongs to another client: X11 resource ids carry their client's id in
/// the bits outside the server's resource-id mask, so a window of the same
/// connection as the active window is the application's own. Clipboard
/// managers are other clients and are not told. Without an active window
/// (no window manager; a Wayland window focused under XWayland) every read
/// is told, and so is a read by the window manager's own client (the one of
/// its _NET_SUPPORTING_WM_CHECK window): under XWayland the compositor
/// reads for the Wayland window that has the focus.
class X11SelectionOwner : public QObject
{
    Q_OBJECT

public:
    /// Told of each counted read, with the target asked for: a text target,
    /// or TARGETS when the reader asked which formats are offered.
    using ReadObserver = std::function<void(const QString &target)>;

    /// Connects to `display` ($DISPLAY when empty); check isValid().
    explicit X11SelectionOwner(const QByteArray &display = {}, QObject *parent = nullptr);
    ~X11SelectionOwner() override;

    bool isValid() const;

    /// Takes CLIPBOARD (and PRIMARY when `primaryToo`) and serves `text` until
    /// another client takes them. False when the server refused the ownership.
    bool offer(const QString &text, bool primaryToo, ReadObserver onRead);

    /// The text this owner still serves on CLIPBOARD (PRIMARY when
    /// `primary`), if it still owns that selection.
    std::optional<QString> servedText(bool primary = false);

    /// The largest property written in one piece; larger texts go by INCR.
    qsizetype maxChunk() const;

private:
    struct Private;
    /// Handles the events read so far, and those on the socket when `fromSocket`.
    void readEvents(bool fromSocket);
    std::unique_ptr<Private> d;
};

} // namespace vesper
