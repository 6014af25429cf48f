// The compositors' answers about the focused application, and the clients
// that ask them over a local socket (a local server stands in for the
// compositor; sway itself is in focusedapplication_wayland_test.cpp).
#include "output/focus/focusedapplicationsource.h"

#include <gtest/gtest.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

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

TEST(I3Ipc, TheFocusedWindowsNameAndWhetherItIsAnXClient)
{
    struct Case {
        const char *name;
        const char *tree;
        FocusedTarget target;
    };
    using Client = FocusedTarget::Client;
    const Case cases[] = {
        {"a Wayland window of sway",
         R"({"nodes":[{"type":"con","id":12,"focused":true,"app_id":"foot",
             "shell":"xdg_shell","window":null}]})",
         {QStringLiteral("foot"), QStringLiteral("sway:12"), Client::Wayland, std::nullopt}},
        {"an XWayland window of sway",
         R"({"nodes":[{"type":"floating_con","id":7,"focused":true,"app_id":null,
             "shell":"xwayland","window":4194305,
             "window_properties":{"class":"Zenity","instance":"zenity"}}]})",
         {QStringLiteral("Zenity"), QStringLiteral("sway:7"), Client::X11, std::nullopt}},
        {"an i3 window (no shell: an X window)",
         R"({"nodes":[{"id":3,"focused":true,"window":8388609,
             "window_properties":{"class":"XTerm"}}]})",
         {QStringLiteral("XTerm"), QStringLiteral("sway:3"), Client::X11, std::nullopt}},
        {"an empty workspace is no window",
         R"({"nodes":[{"type":"workspace","id":4,"focused":true,"nodes":[]}]})",
         {}},
        {"not JSON", "i3-ipc", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(focusedTargetInI3Tree(c.tree), c.target) << c.name;
}

TEST(Hyprland, TheActiveWindowsNameAndWhetherItIsAnXClient)
{
    using Client = FocusedTarget::Client;
    EXPECT_EQ(hyprlandActiveWindow(R"({"address":"0x55","class":"Alacritty","xwayland":false})"),
              (FocusedTarget{QStringLiteral("Alacritty"), QStringLiteral("hyprland:0x55"),
                             Client::Wayland, std::nullopt}));
    EXPECT_EQ(hyprlandActiveWindow(R"({"address":"0x56","class":"steam","xwayland":true})"),
              (FocusedTarget{QStringLiteral("steam"), QStringLiteral("hyprland:0x56"), Client::X11,
                             std::nullopt}));
    EXPECT_EQ(hyprlandActiveWindow("{}"), FocusedTarget{});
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
    source.ask([&](const FocusedTarget &target) { answer = target.application; });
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

/// Answers a fixed target later, from the event loop.
class FixedSource : public FocusedApplicationSource
{
public:
    FixedSource(FocusedTarget target, std::chrono::milliseconds after)
        : m_target(std::move(target))
        , m_after(after)
    {
    }
    void ask(Answer answer) override
    {
        QTimer::singleShot(m_after,
                           [target = m_target, answer = std::move(answer)] { answer(target); });
    }

private:
    FocusedTarget m_target;
    std::chrono::milliseconds m_after;
};

TEST(FocusSources, TheCombinedAnswerIsTheWindowsWithTheFieldTheAccessibilityBusSaw)
{
    using Client = FocusedTarget::Client;
    const FocusedTarget::Field field{9, QStringLiteral("Bonjour. ")};
    const FocusedTarget window{QStringLiteral("foot"), QStringLiteral("sway:4"), Client::Wayland,
                               std::nullopt};
    const FocusedTarget fields{QStringLiteral("gedit"), QStringLiteral("atspi::1.5/o/1"),
                               Client::Unknown, field};
    struct Case {
        const char *name;
        FocusedTarget window;
        FocusedTarget fields;
        FocusedTarget expected;
    };
    const Case cases[] = {
        {"the window's, with the field",
         window,
         fields,
         {window.application, window.window, Client::Wayland, field}},
        {"nothing known of the window", {}, fields, fields},
        {"no field", window, {}, window},
    };
    for (const Case &c : cases) {
        // Whichever answers last, the answer comes once both have.
        for (const auto &[windowAfter, fieldsAfter] :
             {std::pair{1ms, 30ms}, std::pair{30ms, 1ms}}) {
            auto source =
                makeCombinedFocusSource(std::make_unique<FixedSource>(c.window, windowAfter),
                                        std::make_unique<FixedSource>(c.fields, fieldsAfter));
            int answers = 0;
            FocusedTarget answer;
            source->ask([&](const FocusedTarget &target) {
                ++answers;
                answer = target;
            });
            ASSERT_TRUE(QTest::qWaitFor([&] { return answers > 0; }, 5000)) << c.name;
            QTest::qWait(50);
            EXPECT_EQ(answers, 1) << c.name;
            EXPECT_EQ(answer, c.expected) << c.name;
        }
    }
}

} // namespace
} // namespace vesper
