// The real vesper program on the test's Xvfb with a real tray host: the tray
// menu quits it with status 0, and its launch registers the hotkey again
// exactly once when input control is already available.
#include "support/testenv.h"
#include "trayhost.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <QTest>

#include <gtest/gtest.h>

using namespace vesper::test;

namespace {

const QString kReRegister = QStringLiteral("Raccourci et collage disponibles — re-register hotkey");
const QString kLaunched = QStringLiteral("AppDelegate: Démarrage terminé");

class VesperProcess : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        host = new TrayHost;
        ASSERT_TRUE(host->start()) << "trayer did not take the tray selection";
    }
    static void TearDownTestSuite()
    {
        delete host;
        host = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(program())) << qPrintable(program());
        ASSERT_TRUE(home.isValid());
    }

    void TearDown() override
    {
        if (vesper && vesper->state() != QProcess::NotRunning) {
            vesper->kill();
            vesper->waitForFinished(5000);
        }
    }

    static QString program() { return QStringLiteral(VESPER_BINARY_DIR "/bin/vesper"); }

    /// Starts vesper with a home and XDG folders of its own, on this test's
    /// display, without a sound server; waits for the end of its launch and
    /// for its icon in the tray.
    void launch()
    {
        QProcessEnvironment env = vesperEnvironment(home.path());
        vesper = spawnChild(program(), {}, env);
        ASSERT_TRUE(vesper->waitForStarted(10000));
        ASSERT_TRUE(waitUntil(
            [&] {
                output += QString::fromUtf8(vesper->readAllStandardOutput());
                return output.contains(kLaunched) || vesper->state() == QProcess::NotRunning;
            },
            60000))
            << qPrintable(output);
        ASSERT_TRUE(output.contains(kLaunched)) << qPrintable(output);
        ASSERT_TRUE(waitUntil([&] { return trayIcon().has_value(); }))
            << "vesper's icon never docked in the tray";
    }

    /// vesper's icon once docked: its small window shown inside the tray host's
    /// panel. Qt makes the window (unmapped, at the origin) before the host
    /// takes it, and the host places it after taking it: a click aimed at the
    /// icon before then goes nowhere.
    static std::optional<XWindow> trayIcon()
    {
        for (const XWindow &w : windowsOfClass(QStringLiteral("Vesper"))) {
            if (w.geometry.width() <= 64 && w.geometry.height() <= 64 && w.geometry.width() > 1 &&
                w.geometry.x() > 0 && isViewable(w.id))
                return w;
        }
        return std::nullopt;
    }

    /// The docked icon, once the host has stopped moving it.
    static std::optional<XWindow> settledTrayIcon()
    {
        std::optional<XWindow> last;
        std::optional<XWindow> settled;
        waitUntil([&] {
            const auto now = trayIcon();
            if (now && last && now->id == last->id && now->geometry == last->geometry)
                settled = now;
            last = now;
            return settled.has_value();
        });
        return settled;
    }

    /// Clicks the icon and waits for vesper's menu to show; its geometry.
    QRect openMenu()
    {
        const auto icon = settledTrayIcon();
        if (!icon || !clickAt(icon->geometry.center()))
            return {};
        // The menu is used once it is shown and has stopped moving or growing
        // (a loaded machine may still be laying it out when it first maps).
        QRect menu;
        QRect previous;
        waitUntil([&] {
            QRect found;
            for (const XWindow &w : windowsOfClass(QStringLiteral("Vesper"))) {
                // Below the icon, wider than it, and not the 260×260 overlay.
                if (w.geometry.width() > 100 && w.geometry.height() > 100 &&
                    w.geometry.size() != QSize(260, 260) && isViewable(w.id)) {
                    found = w.geometry;
                    break;
                }
            }
            const bool settled = found.isValid() && found == previous;
            previous = found;
            if (settled)
                menu = found;
            else
                QTest::qWait(100);
            return settled;
        });
        return menu;
    }

    /// Waits for vesper to end; its exit code, or -1 when it crashed or hung.
    int waitForExit()
    {
        if (!waitUntil([&] { return vesper->state() == QProcess::NotRunning; }, 20000))
            return -1;
        output += QString::fromUtf8(vesper->readAllStandardOutput());
        return vesper->exitStatus() == QProcess::NormalExit ? vesper->exitCode() : -1;
    }

    static inline TrayHost *host = nullptr;
    QTemporaryDir home{testHome() + QStringLiteral("/vesper-XXXXXX")};
    std::unique_ptr<QProcess> vesper;
    QString output;
};

TEST_F(VesperProcess, QuitItemEndsTheProgramWithStatusZero)
{
    launch();
    // Input control is there from the start (Xvfb has XInput2 and XTEST): the
    // hotkey is registered again once, right at launch.
    EXPECT_EQ(output.count(kReRegister), 1) << qPrintable(output);

    const QRect menu = openMenu();
    ASSERT_TRUE(menu.isValid()) << "the menu did not open";
    // "Quitter Vesper" is the last entry, at the bottom of the menu.
    ASSERT_TRUE(clickAt(QPoint(menu.left() + 40, menu.bottom() - 10)));
    EXPECT_EQ(waitForExit(), 0) << qPrintable(output);
    EXPECT_EQ(output.count(kReRegister), 1);
}

TEST_F(VesperProcess, CtrlQWhileTheMenuIsOpenEndsTheProgramWithStatusZero)
{
    launch();
    ASSERT_TRUE(openMenu().isValid()) << "the menu did not open";
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")}));
    EXPECT_EQ(waitForExit(), 0) << qPrintable(output);
}

} // namespace
