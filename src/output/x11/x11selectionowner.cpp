// The X11 selection owner that serves an offered text and sees its reads.
#include "output/x11/x11selectionowner.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vesper {

namespace {

/// The bytes of a ChangeProperty request before its data.
constexpr qsizetype kChangePropertyHeader = 24;

// xcb allocates replies and events with malloc, so they are released with free.
template<typename T> struct FreeDeleter {
    void operator()(T *p) const { std::free(p); }
};
template<typename T> using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

} // namespace

// Holds the owner's private connection and its 1×1 input-only window, the atoms it needs, the text
// served for each selection, and the INCR transfers still in progress.
struct X11SelectionOwner::Private {
    xcb_connection_t *connection = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_window_t root = XCB_NONE;
    // For example, a resource_id_mask of 0x001fffff gives 0xffe00000. The windows 0x01200004 and
    // 0x0120000a then share a client.
    uint32_t clientBits = 0; ///< the bits of a resource id that name its client
    // The largest number of data bytes sent in a single property. Any text longer than this goes
    // out as an INCR transfer.
    qsizetype maxChunk = 0;

    xcb_atom_t clipboard = XCB_NONE;
    xcb_atom_t targets = XCB_NONE;
    xcb_atom_t utf8String = XCB_NONE;
    xcb_atom_t textPlainUtf8 = XCB_NONE;
    xcb_atom_t incr = XCB_NONE;
    xcb_atom_t activeWindow = XCB_NONE;
    xcb_atom_t supportingWmCheck = XCB_NONE;

    // owned mirrors what the server last confirmed, and text is empty whenever owned is false.
    struct Served {
        bool owned = false;
        QString text;
    };
    Served clipboardText;
    Served primaryText;
    ReadObserver onRead;

    /// A text sent in INCR steps: the next piece goes when the requestor
    /// deletes the property.
    struct Transfer {
        xcb_window_t requestor = XCB_NONE;
        xcb_atom_t property = XCB_NONE;
        xcb_atom_t type = XCB_NONE;
        QByteArray bytes;
        qsizetype offset = 0;
        bool ended = false; ///< the closing empty piece is written
    };
    // There is at most one transfer per pair of requestor and property; a new request on the same
    // pair replaces the old transfer.
    std::vector<Transfer> transfers;

    std::unique_ptr<QSocketNotifier> notifier;

    // This waits for the server's reply, and it returns None if the request fails.
    xcb_atom_t intern(const char *name)
    {
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    // Only CLIPBOARD and PRIMARY have texts; any other selection gives null.
    Served *served(xcb_atom_t selection)
    {
        if (selection == clipboard)
            return &clipboardText;
        if (selection == XCB_ATOM_PRIMARY)
            return &primaryText;
        return nullptr;
    }

    // This waits for a reply and compares the current owner with our window.
    bool owns(xcb_atom_t selection)
    {
        XcbReply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, selection), nullptr));
        return reply && reply->owner == window;
    }

    // Setting the owner gets no reply, so success is checked by asking the server. A failure
    // clears the stored text.
    bool take(xcb_atom_t selection, const QString &text)
    {
        Served *s = served(selection);
        // The server stamps the change with its own time; the toolkit learns
        // that time from the change notice before it takes the selection back.
        xcb_set_selection_owner(connection, window, selection, XCB_CURRENT_TIME);
        s->owned = owns(selection);
        s->text = s->owned ? text : QString();
        return s->owned;
    }

    /// The window named by a WINDOW property of the root; None without one.
    xcb_window_t rootWindowProperty(xcb_atom_t property)
    {
        // Only one 32-bit item is read. A reply of the wrong type or format, or one that is too
        // short, gives None.
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, property, XCB_ATOM_WINDOW, 0, 1),
            nullptr));
        xcb_window_t window = XCB_NONE;
        if (reply && reply->type == XCB_ATOM_WINDOW && reply->format == 32 &&
            xcb_get_property_value_length(reply.get()) >= 4)
            std::memcpy(&window, xcb_get_property_value(reply.get()), sizeof window);
        return window;
    }

    bool sameClient(xcb_window_t a, xcb_window_t b) const
    {
        return (a & clientBits) == (b & clientBits);
    }

    /// Whether a read by `requestor` may come from the focused application.
    bool fromFocusedClient(xcb_window_t requestor)
    {
        // With no active window recorded there is nothing to compare against, so the read is
        // accepted.
        const xcb_window_t active = rootWindowProperty(activeWindow);
        if (active == XCB_NONE || sameClient(active, requestor))
            return true;
        // Under XWayland the compositor (the window manager's client) reads
        // for the Wayland window that has the focus.
        const xcb_window_t manager = rootWindowProperty(supportingWmCheck);
        return manager != XCB_NONE && sameClient(manager, requestor);
    }

    // With an empty event mask, the event goes to the client that created the requestor window.
    void notify(const xcb_selection_request_event_t &request, xcb_atom_t property)
    {
        xcb_selection_notify_event_t event{};
        event.response_type = XCB_SELECTION_NOTIFY;
        event.time = request.time;
        event.requestor = request.requestor;
        event.selection = request.selection;
        event.target = request.target;
        event.property = property;
        xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&event));
    }

    // Refused reads are never reported to the observer; Query and Text are.
    enum class Answered { Refused, Query, Text };

    /// Answers one request: whether the text itself was read, or the
    /// formats asked for.
    Answered answer(const xcb_selection_request_event_t &request)
    {
        // Obsolete clients name no property: the target is used instead.
        const xcb_atom_t property =
            request.property != XCB_NONE ? request.property : request.target;
        const Served *s = served(request.selection);
        // A request is refused when we do not own that selection or when it names another owner,
        // for example a request that arrived after ownership was lost.
        if (!s || !s->owned || request.owner != window) {
            notify(request, XCB_NONE);
            return Answered::Refused;
        }
        // The answer lists four atoms in format 32: TARGETS itself, the two UTF-8 targets, and
        // STRING.
        if (request.target == targets) {
            const xcb_atom_t offered[] = {targets, utf8String, textPlainUtf8, XCB_ATOM_STRING};
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_ATOM, 32, std::size(offered), offered);
            notify(request, property);
            return Answered::Query;
        }
        QByteArray bytes;
        // STRING receives Latin-1, and Qt turns characters with no Latin-1 form into '?'.
        if (request.target == utf8String || request.target == textPlainUtf8)
            bytes = s->text.toUtf8();
        else if (request.target == XCB_ATOM_STRING)
            bytes = s->text.toLatin1();
        else {
            notify(request, XCB_NONE); // MULTIPLE, TIMESTAMP, images…: not ours to give
            return Answered::Refused;
        }
        // A text longer than one chunk is announced as type INCR with its total size as the value.
        // The pieces follow later, one each time the requestor deletes the property.
        if (bytes.size() > maxChunk) {
            // The requestor's property changes must reach us before it reads.
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            // This sets our own connection's event mask on the requestor's window, which is how
            // its property deletions become visible here.
            xcb_change_window_attributes(connection, request.requestor, XCB_CW_EVENT_MASK, &mask);
            const uint32_t size = static_cast<uint32_t>(bytes.size());
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                incr, 32, 1, &size);
            // An earlier transfer on the same window and property is dropped, so a repeated
            // request starts again from offset zero.
            std::erase_if(transfers, [&](const Transfer &t) {
                return t.requestor == request.requestor && t.property == property;
            });
            transfers.push_back({request.requestor, property, request.target, std::move(bytes)});
        } else {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                request.target, 8, static_cast<uint32_t>(bytes.size()),
                                bytes.constData());
        }
        // The notice is sent after the property is written, so the requestor finds the data or the
        // INCR size already in place.
        notify(request, property);
        return Answered::Text;
    }

    // For example, with a maximum_request_length of 65535, maxChunk is 262116. A text of 600000
    // bytes then goes out in pieces of 262116, 262116 and 75768 bytes, and then 0; the deletion
    // that follows the empty piece removes the transfer.
    void continueTransfer(const xcb_property_notify_event_t &event)
    {
        // Only deletions continue a transfer, because deleting the property is how the requestor
        // says it has read the piece.
        if (event.state != XCB_PROPERTY_DELETE)
            return;
        for (auto it = transfers.begin(); it != transfers.end(); ++it) {
            if (it->requestor != event.window || it->property != event.atom)
                continue;
            if (it->ended) {
                transfers.erase(it);
                return;
            }
            const qsizetype piece = std::min(maxChunk, it->bytes.size() - it->offset);
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, it->requestor, it->property,
                                it->type, 8, static_cast<uint32_t>(piece),
                                it->bytes.constData() + it->offset);
            it->offset += piece;
            it->ended = piece == 0;
            return;
        }
    }
};

// Any early return leaves the window as None, so isValid() reports false and every public call
// does nothing.
X11SelectionOwner::X11SelectionOwner(const QByteArray &display, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    int screenNumber = 0;
    d->connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (!d->connection || xcb_connection_has_error(d->connection))
        return;
    const xcb_setup_t *setup = xcb_get_setup(d->connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    // The screen is the one whose number xcb_connect reported for the display. If that screen does
    // not exist, the constructor gives up.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return;
    d->root = screens.data->root;
    d->clientBits = ~setup->resource_id_mask;
    // Without the big-requests extension a request holds at most this many
    // four-byte units: what every reader can take in one property.
    d->maxChunk = qsizetype(setup->maximum_request_length) * 4 - kChangePropertyHeader;

    // The window is input-only and never mapped; it exists only to own the selections and receive
    // the requests.
    d->window = xcb_generate_id(d->connection);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(d->connection, XCB_COPY_FROM_PARENT, d->window, d->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    static const char kName[] = "Vesper selection";
    xcb_change_property(d->connection, XCB_PROP_MODE_REPLACE, d->window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, sizeof kName - 1, kName);
    d->clipboard = d->intern("CLIPBOARD");
    d->targets = d->intern("TARGETS");
    d->utf8String = d->intern("UTF8_STRING");
    d->textPlainUtf8 = d->intern("text/plain;charset=utf-8");
    d->incr = d->intern("INCR");
    d->activeWindow = d->intern("_NET_ACTIVE_WINDOW");
    d->supportingWmCheck = d->intern("_NET_SUPPORTING_WM_CHECK");
    // The atom replies were already waited for, but the window requests are still buffered until
    // this flush.
    xcb_flush(d->connection);

    // Events are read whenever the socket becomes readable. The aboutToBlock hook below also reads
    // events that are already queued.
    d->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(d->connection),
                                                    QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(true); });
    // Replies read by our own requests may have queued events behind them
    // that the socket no longer announces.
    if (auto *dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { readEvents(false); });
}

// The notifier goes first so it cannot fire on a descriptor after the connection is closed.
X11SelectionOwner::~X11SelectionOwner()
{
    d->notifier.reset();
    if (d->connection) {
        if (d->window != XCB_NONE)
            xcb_destroy_window(d->connection, d->window);
        xcb_disconnect(d->connection);
    }
}

bool X11SelectionOwner::isValid() const
{
    return d->connection && !xcb_connection_has_error(d->connection) && d->window != XCB_NONE;
}

qsizetype X11SelectionOwner::maxChunk() const
{
    return d->maxChunk;
}

// Transfers still in progress for the previous text are dropped, and the observer is replaced.
// PRIMARY is taken before the && is evaluated, so it is attempted even when CLIPBOARD failed. The
// result is true only if every selection asked for was taken.
bool X11SelectionOwner::offer(const QString &text, bool primaryToo, ReadObserver onRead)
{
    if (!isValid())
        return false;
    d->transfers.clear();
    d->onRead = std::move(onRead);
    bool taken = d->take(d->clipboard, text);
    if (primaryToo)
        taken = d->take(XCB_ATOM_PRIMARY, text) && taken;
    xcb_flush(d->connection);
    return taken;
}

// Asking the server as well as checking the flag covers a clear event that has not been read yet.
std::optional<QString> X11SelectionOwner::servedText(bool primary)
{
    if (!isValid())
        return std::nullopt;
    const xcb_atom_t selection = primary ? xcb_atom_t(XCB_ATOM_PRIMARY) : d->clipboard;
    const Private::Served *s = d->served(selection);
    if (!s->owned || !d->owns(selection))
        return std::nullopt;
    return s->text;
}

// fromSocket reads new data from the socket. Otherwise only events already queued are drained, so
// the call does not block before the loop sleeps.
void X11SelectionOwner::readEvents(bool fromSocket)
{
    if (!isValid())
        return;
    while (xcb_generic_event_t *raw = fromSocket ? xcb_poll_for_event(d->connection)
                                                 : xcb_poll_for_queued_event(d->connection)) {
        XcbReply<xcb_generic_event_t> event(raw);
        // Masking with 0x7f removes the bit that marks events sent with SendEvent.
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST: {
            // The request is copied because the event buffer is freed at the end of each
            // iteration.
            const auto request = *reinterpret_cast<xcb_selection_request_event_t *>(raw);
            const Private::Answered answered = d->answer(request);
            xcb_flush(d->connection);
            // A read is reported only when it was answered and came from the focused client, or
            // from the compositor standing in for it. Reads by other clients pass unreported.
            if (answered != Private::Answered::Refused && d->onRead &&
                d->fromFocusedClient(request.requestor)) {
                // Looking up the target's name waits for a reply; if the lookup fails, the
                // observer gets an empty name.
                XcbReply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(
                    d->connection, xcb_get_atom_name(d->connection, request.target), nullptr));
                const QString target =
                    name ? QString::fromLatin1(xcb_get_atom_name_name(name.get()),
                                               xcb_get_atom_name_name_length(name.get()))
                         : QString();
                // The observer may offer again; it gets its own copy.
                ReadObserver observer = d->onRead;
                observer(target);
            }
            break;
        }
        case XCB_SELECTION_CLEAR: {
            const auto *clear = reinterpret_cast<xcb_selection_clear_event_t *>(raw);
            // A clear read late may belong to an ownership since taken again.
            Private::Served *s = d->served(clear->selection);
            // Ownership is cleared only after the server confirms it was lost, so a later take is
            // not undone.
            if (s && !d->owns(clear->selection)) {
                s->owned = false;
                s->text.clear();
            }
            break;
        }
        // Each property deletion may send the next INCR piece, which is flushed at once.
        case XCB_PROPERTY_NOTIFY:
            d->continueTransfer(*reinterpret_cast<xcb_property_notify_event_t *>(raw));
            xcb_flush(d->connection);
            break;
        default:
            break; // errors of a requestor that went away, among others
        }
    }
}

} // namespace vesper
