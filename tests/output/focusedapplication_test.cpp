// The compositors' answers about the focused application, and the clients
// that ask them over a local socket (a local server stands in for the
// compositor; sway itself is in focusedapplication_wayland_test.cpp).
#include "output/focus/focusedapplicationsource.h"

#include <gtest/gtest.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace vesper {
namespace {

using namespace std::chrono_literals;

TEST(I3Ipc, MessagesAreFramedAndReadBackWhole)
{
    const QByteArray message = i3IpcMessage(kI3GetTree, "[]");
    EXPECT_EQ(message.left(6), QByteArray("i3-ipc"));
    EXPECT_EQ(message.size(), 6 + 8 + 2);
    const auto [payload, used] = i3IpcPayload(message + "next");
    EXPECT_EQ(payload, QByteArray("[]"));
    EXPECT_EQ(used, message.size());
    // Incomplete: keep reading; not a message at all: give up.
    for (qsizetype cut : {0, 3, 6, 13, 15})
        EXPECT_EQ(i3IpcPayload(message.left(cut)).second, 0) << cut;
    EXPECT_EQ(i3IpcPayload("HTTP/1.1 400").second, -1);
    QByteArray huge = i3IpcMessage(kI3GetTree);
    huge[6] = '\xff';
    huge[7] = '\xff';
    huge[8] = '\xff';
    huge[9] = '\x7f';
    EXPECT_EQ(i3IpcPayload(huge).second, -1);
}

TEST(I3Ipc, TheFocusedWindowsAppIdElseItsClass)
{
    struct Case {
        const char *name;
        const char *tree;
        const char *application;
    };
    const Case cases[] = {
        {"a Wayland window deep in the tree",
         R"({"focused":false,"nodes":[{"nodes":[{"focused":false,"app_id":"org.other"},
             {"focused":true,"app_id":"foot","window_properties":null}]}]})",
         "foot"},
        {"an XWayland window (i3: every window)",
         R"({"nodes":[{"focused":true,"app_id":null,
             "window_properties":{"class":"XTerm","instance":"xterm"}}]})",
         "XTerm"},
        {"a floating window",
         R"({"nodes":[{"floating_nodes":[{"focused":true,"app_id":"kitty"}]}]})", "kitty"},
        {"an empty workspace has the focus",
         R"({"nodes":[{"type":"workspace","focused":true,"nodes":[]}]})", ""},
        {"no focus at all", R"({"nodes":[{"app_id":"foot"}]})", ""},
        {"not JSON", "i3-ipc", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(focusedApplicationInI3Tree(c.tree), QString::fromUtf8(c.application)) << c.name;
}

TEST(Hyprland, TheActiveWindowsClass)
{
    EXPECT_EQ(hyprlandActiveWindowClass(
                  R"({"address":"0x55","class":"Alacritty","title":"~","initialClass":"x"})"),
              QStringLiteral("Alacritty"));
    EXPECT_EQ(hyprlandActiveWindowClass("{}"), QString());
    EXPECT_EQ(hyprlandActiveWindowClass("unknown request"), QString());
}

/// A local server that answers each connection with `reply` (after reading
/// the request), then hangs up when `hangUp` says so.
class FakePeer
{
public:
    FakePeer(QByteArray reply, bool hangUp)
    {
        path = dir.filePath(QStringLiteral("peer.sock"));
        server.listen(path);
        QObject::connect(&server, &QLocalServer::newConnection, [this, reply, hangUp] {
            QLocalSocket *socket = server.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, [this, socket, reply, hangUp] {
                requests += socket->readAll();
                if (reply.isEmpty())
                    return; // never answers
                socket->write(reply);
                socket->flush();
                if (hangUp)
                    socket->disconnectFromServer();
            });
        });
    }
    QTemporaryDir dir;
    QLocalServer server;
    QString path;
    QByteArray requests;
};

std::optional<QString> ask(FocusedApplicationSource &source)
{
    std::optional<QString> answer;
    source.ask([&](const QString &application) { answer = application; });
    EXPECT_FALSE(answer.has_value()) << "answered from inside the call";
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    return answer;
}

TEST(FocusSources, AskOverTheSocketAndAnswerEmptyWhenThePeerFails)
{
    const QByteArray tree = R"({"nodes":[{"focused":true,"app_id":"foot"}]})";
    {
        // sway keeps the connection open: the framed length ends the answer.
        FakePeer sway(i3IpcMessage(kI3GetTree, tree), false);
        auto source = makeI3FocusSource(sway.path);
        EXPECT_EQ(ask(*source), QStringLiteral("foot"));
        EXPECT_EQ(sway.requests, i3IpcMessage(kI3GetTree));
    }
    {
        // Hyprland answers and hangs up.
        FakePeer hyprland(R"({"class":"kitty"})", true);
        auto source = makeHyprlandFocusSource(hyprland.path);
        EXPECT_EQ(ask(*source), QStringLiteral("kitty"));
        EXPECT_EQ(hyprland.requests, QByteArray("j/activewindow"));
    }
    {
        // A peer that never answers: unknown, at the time-out.
        FakePeer silent({}, false);
        auto source = makeI3FocusSource(silent.path, 50ms);
        EXPECT_EQ(ask(*source), QString());
    }
    {
        // No compositor at that path.
        QTemporaryDir dir;
        auto source = makeHyprlandFocusSource(dir.filePath(QStringLiteral("none.sock")));
        EXPECT_EQ(ask(*source), QString());
    }
}

} // namespace
} // namespace vesper
