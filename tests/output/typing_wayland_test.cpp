// Typing instead of pasting on sway (headless, run by an unprivileged user)
// with the French layout: a GTK 3 field on its Wayland back end in another
// process, and Vesper's virtual keyboard typing through keymaps of its own.
#include "app/backends.h"
#include "desktop/desktopsession.h"
#include "gtktargetprocess.h"
#include "support/waylandcompositor.h"
#include "output/keysynthesizer.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace vesper {
namespace {

using test::WaylandCompositor;

constexpr int kWaitMs = 15000;

TEST(WaylandTyping, TheSentenceArrivesExactlyInAGtkFieldOnSwayWithTheFrenchLayout)
{
    if (WaylandCompositor::binary(WaylandCompositor::Kind::Sway).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("wtype")).isEmpty() ||
        !GtkTarget::available())
        GTEST_SKIP() << "sway, wtype or python3 with the GTK 3 bindings is not installed";
    WaylandCompositor compositor;
    ASSERT_TRUE(
        compositor.start(WaylandCompositor::Kind::Sway, QStringLiteral("input * xkb_layout fr\n")))
        << compositor.errorString().toStdString();
    // The user's own keyboard, always there (a keyboard coming or going moves
    // the focus).
    QProcess heldKeyboard;
    heldKeyboard.setProcessEnvironment(compositor.clientEnvironment());
    heldKeyboard.start(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("600000")});
    ASSERT_TRUE(heldKeyboard.waitForStarted(5000));

    QProcessEnvironment env = compositor.clientEnvironment();
    env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    {
        GtkTarget target;
        ASSERT_TRUE(target.start(env)) << "the GTK field never got the focus\n"
                                       << compositor.log().toStdString();

        qputenv("WAYLAND_DISPLAY", compositor.socketPath().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", compositor.runtimeDir().toLocal8Bit());
        qputenv("XKB_DEFAULT_LAYOUT", "fr");
        qunsetenv("DISPLAY");
        qunsetenv("XDG_SESSION_TYPE");
        DesktopSession session(readSession(&keyboardReadProblem), false);
        ASSERT_EQ(session.choice().paste, PasteBackend::VirtualKeyboard);
        std::unique_ptr<KeySynthesizer> keys = makeKeySynthesizer(session);
        ASSERT_TRUE(keys);

        const auto type = [&](const QString &text) {
            std::optional<KeysResult> result;
            keys->typeText(text, [&](KeysResult r) { result = r; });
            return QTest::qWaitFor([&] { return result.has_value(); }, kWaitMs) &&
                   *result == KeysResult::Sent;
        };
        const QString sentence = QStringLiteral("Élève, où est l'œuvre « Ça » ? 42 €\n");
        EXPECT_TRUE(type(sentence));
        EXPECT_TRUE(target.waitForText(sentence)) << target.text().toStdString();

        // A second typing follows the first in the same field.
        EXPECT_TRUE(type(QStringLiteral("Deux œufs.")));
        EXPECT_TRUE(target.waitForText(sentence + QStringLiteral("Deux œufs.")))
            << target.text().toStdString();
    }
    heldKeyboard.kill();
    heldKeyboard.waitForFinished(3000);
}

} // namespace
} // namespace vesper
