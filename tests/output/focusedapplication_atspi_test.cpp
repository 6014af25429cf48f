// The accessibility bus names the focused application: a private session bus
// (its own dbus-daemon, which starts the real accessibility bus launcher and
// registry on demand), a private Xvfb with a window manager, and two GTK 3
// applications in processes of their own; the focus moves between them.
#include "focusask.h"
#include "gtktargetprocess.h"
#include "output/focus/focusedapplicationsource.h"
#include "output/keysynthesizer.h"
#include "output/textoutputservice.h"
#include "pastetargetprocess.h"
#include "support/recordinglog.h"
#include "support/x11windowmanager.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace vesper {
namespace {

constexpr int kWaitMs = 15000;

/// A program started for the test, stopped at the end.
struct Program {
    QProcess process;
    ~Program()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(3000);
    }
};

/// One window manager for the whole binary: the atom it announces itself
/// with outlives it, so a second one could not be told ready.
class AccessibilityFocus : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!test::X11WindowManager::available())
            return;
        s_windowManager = new test::X11WindowManager;
        ASSERT_TRUE(s_windowManager->start()) << "openbox did not start";
    }
    static void TearDownTestSuite()
    {
        delete s_windowManager;
        s_windowManager = nullptr;
    }

    void SetUp() override
    {
        if (!GtkTarget::available() || !s_windowManager ||
            QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "GTK 3 for python3, dbus-daemon or openbox is not installed";

        m_bus.process.start(QStringLiteral("dbus-daemon"),
                            {QStringLiteral("--session"), QStringLiteral("--nofork"),
                             QStringLiteral("--print-address=1")});
        ASSERT_TRUE(m_bus.process.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_bus.process.canReadLine(); }, kWaitMs));
        m_address = QString::fromUtf8(m_bus.process.readLine().trimmed());
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_env.remove(QStringLiteral("NO_AT_BRIDGE"));
        const QDBusConnection session =
            QDBusConnection::connectToBus(m_address, QStringLiteral("vesper-test-session"));
        ASSERT_TRUE(session.isConnected());
        m_source = makeAccessibilityFocusSource(session);
    }
    void TearDown() override
    {
        m_source.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("vesper-test-session"));
    }

    QString ask()
    {
        std::optional<QString> answer;
        m_source->ask([&](const FocusedTarget &target) { answer = target.application; });
        if (!QTest::qWaitFor([&] { return answer.has_value(); }, kWaitMs))
            return QStringLiteral("<no answer>");
        return *answer;
    }
    /// Asks until the source names `expected` (the applications join the
    /// accessibility bus a moment after their window shows).
    bool named(const QString &expected, QString &last)
    {
        return QTest::qWaitFor([&] { return (last = ask()) == expected; }, kWaitMs);
    }

    static inline test::X11WindowManager *s_windowManager = nullptr;
    Program m_bus;
    QString m_address;
    QProcessEnvironment m_env;
    std::unique_ptr<FocusedApplicationSource> m_source;
};

TEST_F(AccessibilityFocus, NamesTheApplicationWhoseWindowIsActive)
{
    QString last;
    GtkTarget first;
    ASSERT_TRUE(first.start(m_env, {QStringLiteral("vesper-gtk-un")}));
    EXPECT_TRUE(named(QStringLiteral("vesper-gtk-un"), last)) << last.toStdString();

    auto second = std::make_unique<GtkTarget>();
    ASSERT_TRUE(second->start(m_env, {QStringLiteral("vesper-gtk-deux")}));
    EXPECT_TRUE(named(QStringLiteral("vesper-gtk-deux"), last)) << last.toStdString();

    // The second one quits: the window manager gives the first one the focus.
    second.reset();
    EXPECT_TRUE(named(QStringLiteral("vesper-gtk-un"), last)) << last.toStdString();
}

TEST_F(AccessibilityFocus, NamesAQtApplicationWithItsAccessibilityOn)
{
    // Qt applications join the accessibility bus when accessibility is on
    // (a screen reader, or this variable).
    QProcessEnvironment env = m_env;
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    PasteTarget qt;
    ASSERT_TRUE(qt.start(env));
    QString last;
    EXPECT_TRUE(named(QStringLiteral("output_paste_target"), last)) << last.toStdString();
}

TEST_F(AccessibilityFocus, ReadsTheFocusedGtkFieldsCaretAndTheTextBeforeIt)
{
    GtkTarget target;
    ASSERT_TRUE(target.start(m_env, {QStringLiteral("vesper-gtk-champ")}));
    const QString text = QStringLiteral("Élève,\nœuvre «\u202fÇa\u202f» 😀 fin");
    ASSERT_TRUE(target.set(text));
    FocusedTarget seen;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            seen = test::askFocus(*m_source);
            return seen.field && seen.field->beforeCaret == text;
        },
        kWaitMs))
        << (seen.field ? seen.field->beforeCaret.toStdString() : std::string("no field"));
    ASSERT_TRUE(seen.field);
    // The caret counts characters, the emoji one.
    EXPECT_EQ(seen.field->caret, text.toUcs4().size());
    EXPECT_EQ(seen.application, QStringLiteral("vesper-gtk-champ"));
    EXPECT_FALSE(seen.window.isEmpty());

    // An empty field: the caret at its start.
    ASSERT_TRUE(target.clear());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            seen = test::askFocus(*m_source);
            return seen.field && seen.field->caret == 0 && seen.field->beforeCaret.isEmpty();
        },
        kWaitMs));
}

TEST_F(AccessibilityFocus, TwoDictationsIntoOneFieldAreJoinedAsItsTextSays)
{
    // As on GNOME: the accessibility bus alone tells the focus, and the
    // field's text before the caret decides the space.
    GtkTarget target;
    ASSERT_TRUE(target.start(m_env, {QStringLiteral("vesper-gtk-dictee")}));
    QString last;
    ASSERT_TRUE(named(QStringLiteral("vesper-gtk-dictee"), last)) << last.toStdString();
    TextOutputService output(makeXTestKeySynthesizer());
    output.setFocusSource(std::move(m_source));
    test::RecordingLog log;
    const auto deliver = [&](const QString &text, OutputMode mode) {
        std::optional<TextOutputServiceProtocol::Result> result;
        output.insertText(text, mode,
                          [&](const TextOutputServiceProtocol::Result &r) { result = r; });
        if (!QTest::qWaitFor([&] { return result.has_value(); }, kWaitMs) || !result->ok())
            return std::optional<Delivered>();
        return std::optional(result->delivered);
    };

    EXPECT_EQ(deliver(QStringLiteral("Bonjour à tous."), OutputMode::PasteOnly),
              Delivered::Inserted);
    EXPECT_TRUE(target.waitForText(QStringLiteral("Bonjour à tous.")))
        << target.text().toStdString();
    EXPECT_EQ(deliver(QStringLiteral("Bonjour à tous."), OutputMode::PasteOnly),
              Delivered::Inserted);
    EXPECT_TRUE(target.waitForText(QStringLiteral("Bonjour à tous. Bonjour à tous.")))
        << target.text().toStdString();

    // Typed, and read back from the field: inserted.
    EXPECT_EQ(deliver(QStringLiteral("Et «\u202fça\u202f»."), OutputMode::Type),
              Delivered::Inserted);
    EXPECT_TRUE(
        target.waitForText(QStringLiteral("Bonjour à tous. Bonjour à tous. Et «\u202fça\u202f».")))
        << target.text().toStdString();
    EXPECT_TRUE(
        log.contains(QStringLiteral("Output: Texte tapé et lu dans le champ (11 caractères)")))
        << log.lines().join(QLatin1Char('\n')).toStdString();

    // Never a space after a line break, nor at the start of an empty field,
    // however recent the last dictation.
    ASSERT_TRUE(target.set(QStringLiteral("Ligne.\n")));
    EXPECT_EQ(deliver(QStringLiteral("Suite."), OutputMode::PasteOnly), Delivered::Inserted);
    EXPECT_TRUE(target.waitForText(QStringLiteral("Ligne.\nSuite.")))
        << target.text().toStdString();
    ASSERT_TRUE(target.clear());
    EXPECT_EQ(deliver(QStringLiteral("Début."), OutputMode::Type), Delivered::Inserted);
    EXPECT_TRUE(target.waitForText(QStringLiteral("Début."))) << target.text().toStdString();
}

TEST_F(AccessibilityFocus, WithoutAnAccessibilityBusTheAnswerIsUnknown)
{
    // A session bus that cannot start the accessibility bus: nothing to say.
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("vesper-test-none"));
    auto source = makeAccessibilityFocusSource(none);
    std::optional<QString> answer;
    source->ask([&](const FocusedTarget &target) { answer = target.application; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWaitMs));
    EXPECT_EQ(*answer, QString());
    QDBusConnection::disconnectFromBus(QStringLiteral("vesper-test-none"));
}

} // namespace
} // namespace vesper
