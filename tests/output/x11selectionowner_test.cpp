// The selection owner on a private Xvfb, read by other X clients: each reader
// runs on its own connection in its own thread, as a separate application
// would, while the owner answers from this thread's event loop.
#include "output/x11/x11selectionowner.h"

#include <gtest/gtest.h>

#include <QTest>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <poll.h>

namespace vesper {
namespace {

using namespace std::chrono_literals;

// How long this thread keeps its event loop running for a reader thread.
constexpr int kWaitMs = 10000;

// Holds a reply that xcb allocates with malloc and hands it to std::free on scope exit; the bool
// test covers the null reply returned on error.
template<typename T> struct Freed {
    T *p;
    explicit Freed(T *ptr)
        : p(ptr)
    {
    }
    ~Freed() { std::free(p); }
    T *operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

/// Another X client: a window of its own, atoms by name.
class Client
{
public:
    // Connects on DISPLAY, takes the first screen's root and creates a 1×1 input-only window that
    // listens for property changes, which an INCR transfer needs in order to see its pieces
    // arrive.
    Client()
        : c(xcb_connect(nullptr, nullptr))
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        root = screen->root;
        window = xcb_generate_id(c);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &mask);
        xcb_flush(c);
    }
    ~Client() { xcb_disconnect(c); }

    // With only_if_exists set to 0 the atom is created when missing; a failed reply yields
    // XCB_NONE.
    xcb_atom_t atom(const char *name)
    {
        Freed reply(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    /// Names `active` as the window manager's active window.
    void setActiveWindow(xcb_window_t active)
    {
        // Passing XCB_NONE sets the property to name no window.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_ACTIVE_WINDOW"),
                            XCB_ATOM_WINDOW, 32, 1, &active);
        xcb_flush(c);
    }

    // Returns an already queued event first; otherwise it polls the connection's descriptor for
    // the time left and tries again. It returns null only once the deadline has passed, and the
    // caller frees what it gets.
    xcb_generic_event_t *waitEvent(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (xcb_generic_event_t *event = xcb_poll_for_event(c))
                return event;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return nullptr;
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

    xcb_connection_t *c;
    xcb_window_t root = XCB_NONE;
    xcb_window_t window = XCB_NONE;
};

// answered means a SelectionNotify came, refused that it named no property, incremental that the
// owner began with INCR; type holds the name of the last property type read.
struct Read {
    bool answered = false;
    bool refused = false;
    bool incremental = false;
    QByteArray type;
    QByteArray bytes;
};

/// What a requestor gets for `target`, INCR followed to its end.
Read readSelection(const char *selection, const char *target)
{
    Client client;
    Read read;
    // Destination property on the reader's own window.
    const xcb_atom_t property = client.atom("VESPER_TEST_READ");
    const xcb_atom_t incr = client.atom("INCR");
    xcb_convert_selection(client.c, client.window, client.atom(selection), client.atom(target),
                          property, XCB_CURRENT_TIME);
    xcb_flush(client.c);
    // Reads with delete set, so each read also removes the property; during INCR that deletion
    // asks the owner for the next piece. The length is in 32-bit units, so 1 << 24 allows up to 64
    // MiB in one read.
    const auto takeProperty = [&](xcb_atom_t *type) {
        Freed reply(xcb_get_property_reply(client.c,
                                           xcb_get_property(client.c, 1, client.window, property,
                                                            XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24),
                                           nullptr));
        QByteArray value;
        if (reply) {
            *type = reply->type;
            value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply.p)),
                               xcb_get_property_value_length(reply.p));
        }
        xcb_flush(client.c);
        return value;
    };
    // Skips unrelated events; if nothing comes within 5 s, the read returns with answered still
    // false.
    for (;;) {
        Freed event(client.waitEvent(5s));
        if (!event)
            return read;
        // Masking with 0x7f drops the flag of events delivered through SendEvent, which is how an
        // owner sends SelectionNotify.
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
            continue;
        const auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event.p);
        read.answered = true;
        // A notify naming no property is the owner's refusal.
        if (notify->property == XCB_NONE) {
            read.refused = true;
            return read;
        }
        break;
    }
    xcb_atom_t type = XCB_NONE;
    QByteArray value = takeProperty(&type);
    // With INCR the first property only announces the transfer; each later piece shows up as a new
    // value on the property, and a zero-length piece ends it.
    if (type == incr) {
        read.incremental = true;
        for (;;) {
            Freed event(client.waitEvent(5s));
            if (!event)
                return read;
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto *change = reinterpret_cast<xcb_property_notify_event_t *>(event.p);
            // Skips the deletions caused by the reader's own reads.
            if (change->atom != property || change->state != XCB_PROPERTY_NEW_VALUE)
                continue;
            const QByteArray piece = takeProperty(&type);
            if (piece.isEmpty())
                break;
            read.bytes += piece;
        }
    } else {
        read.bytes = value;
    }
    // After INCR this names the type of the last, empty piece, which carries the real target type.
    Freed name(xcb_get_atom_name_reply(client.c, xcb_get_atom_name(client.c, type), nullptr));
    if (name)
        read.type =
            QByteArray(xcb_get_atom_name_name(name.p), xcb_get_atom_name_name_length(name.p));
    return read;
}

/// Reads on a thread while this thread's event loop lets the owner answer.
Read readWhileServing(const char *selection, const char *target)
{
    // The owner answers only while this thread's Qt event loop runs, so the reader works on
    // another thread with its own connection while qWaitFor keeps the loop going. After a timeout,
    // get() still blocks until the reader's own 5 s waits run out.
    auto future = std::async(std::launch::async, readSelection, selection, target);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return future.wait_for(0s) == std::future_status::ready; }, kWaitMs));
    return future.get();
}

// Treats the bytes as a list of 32-bit atoms. memcpy avoids an unaligned read, a trailing group
// shorter than 4 bytes is ignored, and atoms the server cannot name are skipped.
QStringList atomNames(const QByteArray &atoms)
{
    Client client;
    QStringList names;
    for (qsizetype i = 0; i + 4 <= atoms.size(); i += 4) {
        xcb_atom_t atom = XCB_NONE;
        std::memcpy(&atom, atoms.constData() + i, 4);
        Freed name(xcb_get_atom_name_reply(client.c, xcb_get_atom_name(client.c, atom), nullptr));
        if (name)
            names << QString::fromLatin1(xcb_get_atom_name_name(name.p),
                                         xcb_get_atom_name_name_length(name.p));
    }
    return names;
}

class SelectionOwner : public ::testing::Test
{
protected:
    // Clears _NET_ACTIVE_WINDOW through a short-lived client, so no earlier test's active window
    // decides which reads are told.
    void SetUp() override
    {
        ASSERT_TRUE(owner.isValid());
        Client().setActiveWindow(XCB_NONE); // no window manager's choice
    }
    // Empties the record first, then collects each target the owner reports through the callback.
    bool offer(const QString &text, bool primaryToo = false)
    {
        reads.clear();
        return owner.offer(text, primaryToo, [this](const QString &target) { reads << target; });
    }

    X11SelectionOwner owner;
    QStringList reads;
};

TEST_F(SelectionOwner, ServesEachTextTargetByteForByteAndRefusesTheRest)
{
    // STRING is expected as QString::toLatin1 of this text, which turns œ and € into the question
    // mark that conversion uses.
    const QString text = QStringLiteral("Élève, où est l'œuvre « Ça » ? 42 €");
    ASSERT_TRUE(offer(text));
    struct Case {
        const char *target;
        QByteArray bytes;
        QByteArray type;
    };
    const Case cases[] = {
        {"UTF8_STRING", text.toUtf8(), "UTF8_STRING"},
        {"text/plain;charset=utf-8", text.toUtf8(), "text/plain;charset=utf-8"},
        {"STRING", text.toLatin1(), "STRING"},
    };
    for (const Case &c : cases) {
        const Read read = readWhileServing("CLIPBOARD", c.target);
        ASSERT_TRUE(read.answered) << c.target;
        EXPECT_FALSE(read.refused || read.incremental) << c.target;
        EXPECT_EQ(read.bytes, c.bytes) << c.target;
        EXPECT_EQ(read.type, c.type) << c.target;
    }
    // Each read of the text itself is told.
    EXPECT_EQ(reads, (QStringList{"UTF8_STRING", "text/plain;charset=utf-8", "STRING"}));

    // TARGETS lists itself first, then the three text targets in serving order.
    const Read targets = readWhileServing("CLIPBOARD", "TARGETS");
    ASSERT_FALSE(targets.refused);
    EXPECT_EQ(atomNames(targets.bytes),
              (QStringList{"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "STRING"}));
    for (const char *other : {"image/png", "MULTIPLE", "text/html"}) {
        const Read refused = readWhileServing("CLIPBOARD", other);
        EXPECT_TRUE(refused.answered && refused.refused) << other;
    }
    // PRIMARY was not offered.
    const Read primary = readWhileServing("PRIMARY", "UTF8_STRING");
    // Passes on no answer, a refusal or other bytes, since something else on the server may own
    // PRIMARY.
    EXPECT_TRUE(!primary.answered || primary.refused || primary.bytes != text.toUtf8());
    // Asking for the formats is told as such; refused targets are not told.
    EXPECT_EQ(reads, (QStringList{"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TARGETS"}));
    // Without an argument, servedText reports the CLIPBOARD text.
    EXPECT_EQ(owner.servedText(), text);
}

TEST_F(SelectionOwner, ALargeTextGoesInSteps)
{
    QString text;
    // Grows the text to at least 1.5 × maxChunk characters; with a maxChunk of 1000 that is at
    // least 1500 characters and more UTF-8 bytes than that, so one chunk cannot hold it. Each line
    // carries the current length, so no two lines are the same.
    while (text.size() * 2 < owner.maxChunk() * 3)
        text +=
            QStringLiteral("Une phrase dictée, longue comme un discours — %1.\n").arg(text.size());
    ASSERT_TRUE(offer(text, true));
    for (const char *selection : {"CLIPBOARD", "PRIMARY"}) {
        const Read read = readWhileServing(selection, "UTF8_STRING");
        EXPECT_TRUE(read.incremental) << selection;
        // The sizes are compared separately so that a mismatch prints two lengths rather than the
        // whole text.
        EXPECT_EQ(read.bytes.size(), text.toUtf8().size()) << selection;
        EXPECT_TRUE(read.bytes == text.toUtf8()) << selection;
        EXPECT_EQ(read.type, QByteArray("UTF8_STRING")) << selection;
    }
    EXPECT_EQ(reads.size(), 2);
    // A small text afterwards goes in one piece.
    ASSERT_TRUE(offer(QStringLiteral("court")));
    const Read small = readWhileServing("CLIPBOARD", "UTF8_STRING");
    EXPECT_FALSE(small.incremental);
    EXPECT_EQ(small.bytes, QByteArray("court"));
}

TEST_F(SelectionOwner, OnlyTheActiveWindowsClientCounts)
{
    ASSERT_TRUE(offer(QStringLiteral("bonjour")));
    // Another application is active: a reader that is not it (a clipboard
    // manager) gets the text, but its read is not told.
    Client focused;
    // focused names its own window as active.
    focused.setActiveWindow(focused.window);
    // The reader is a fresh Client, not the connection that owns the active window.
    const Read manager = readWhileServing("CLIPBOARD", "UTF8_STRING");
    EXPECT_EQ(manager.bytes, QByteArray("bonjour"));
    EXPECT_TRUE(reads.isEmpty());

    // The active window's own client reads: told.
    auto future = std::async(std::launch::async, [&focused] {
        const xcb_atom_t property = focused.atom("VESPER_TEST_READ");
        xcb_convert_selection(focused.c, focused.window, focused.atom("CLIPBOARD"),
                              focused.atom("UTF8_STRING"), property, XCB_CURRENT_TIME);
        xcb_flush(focused.c);
        for (;;) {
            Freed event(focused.waitEvent(5s));
            if (!event)
                return false;
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY)
                return true;
        }
    });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return future.wait_for(0s) == std::future_status::ready; }, kWaitMs));
    EXPECT_TRUE(future.get());
    EXPECT_EQ(reads, QStringList{QStringLiteral("UTF8_STRING")});

    // The window manager's own client (under XWayland, the compositor
    // reading for a Wayland window): told.
    Client windowManager;
    // Pointing _NET_SUPPORTING_WM_CHECK on the root at this window marks its client as the window
    // manager's.
    const xcb_window_t check = windowManager.window;
    xcb_change_property(windowManager.c, XCB_PROP_MODE_REPLACE, windowManager.root,
                        windowManager.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 32, 1,
                        &check);
    xcb_flush(windowManager.c);
    auto byManager = std::async(std::launch::async, [&windowManager] {
        xcb_convert_selection(windowManager.c, windowManager.window,
                              windowManager.atom("CLIPBOARD"), windowManager.atom("STRING"),
                              windowManager.atom("VESPER_TEST_READ"), XCB_CURRENT_TIME);
        xcb_flush(windowManager.c);
        for (;;) {
            Freed event(windowManager.waitEvent(5s));
            if (!event)
                return false;
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY)
                return true;
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return byManager.wait_for(0s) == std::future_status::ready; },
                                kWaitMs));
    EXPECT_TRUE(byManager.get());
    EXPECT_EQ(reads, (QStringList{"UTF8_STRING", "STRING"}));
    // Removed so that later tests do not see a window manager.
    xcb_delete_property(windowManager.c, windowManager.root,
                        windowManager.atom("_NET_SUPPORTING_WM_CHECK"));
    xcb_flush(windowManager.c);
}

TEST_F(SelectionOwner, AnotherOwnerEndsTheService)
{
    ASSERT_TRUE(offer(QStringLiteral("bonjour"), true));
    EXPECT_EQ(owner.servedText(true), QStringLiteral("bonjour"));
    Client other;
    // Another client takes CLIPBOARD; the owner query that follows confirms the server recorded
    // the change before the served text is checked.
    xcb_set_selection_owner(other.c, other.window, other.atom("CLIPBOARD"), XCB_CURRENT_TIME);
    xcb_flush(other.c);
    Freed check(xcb_get_selection_owner_reply(
        other.c, xcb_get_selection_owner(other.c, other.atom("CLIPBOARD")), nullptr));
    ASSERT_TRUE(check && check->owner == other.window);
    // CLIPBOARD is no longer served, while PRIMARY still is.
    EXPECT_FALSE(owner.servedText().has_value());
    EXPECT_EQ(owner.servedText(true), QStringLiteral("bonjour"));
    // The clear notice, read later, does not end a newer ownership.
    QTest::qWait(50);
    ASSERT_TRUE(offer(QStringLiteral("encore")));
    QTest::qWait(50);
    EXPECT_EQ(owner.servedText(), QStringLiteral("encore"));
}

} // namespace
} // namespace vesper
