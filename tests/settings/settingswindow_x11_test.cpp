// The settings window's frame on a real X display: size, background, the
// live header blob and its colours, the footer's version and link.
#include "core/appstatemachine.h"
#include "hotkey/hotkeymanager.h"
#include "models/modeldownloadmanager.h"
#include "store/colorhex.h"
#include "store/permissionsmanager.h"
#include "store/settingsstore.h"
#include "support/fakeservices.h"
#include "ui/settings/productsite.h"
#include "ui/settings/settingscontroller.h"
#include "ui/settings/settingswindow.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace vesper;
using namespace vesper::test;

namespace {

class CountingProbe : public PermissionProbe
{
public:
    explicit CountingProbe(int *checks)
        : m_checks(checks)
    {
    }
    bool microphoneAvailable() override
    {
        ++*m_checks;
        return true;
    }
    bool inputControlAvailable() override { return true; }
    QString microphoneProblem() override { return {}; }

private:
    int *m_checks;
};

/// Receives the URLs the desktop is asked to open, instead of a browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class SettingsWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        machine = std::make_unique<AppStateMachine>(
            std::make_unique<FakeAudioCapture>(), std::make_unique<FakeTranscription>(),
            std::make_unique<FakeOutput>(), std::make_unique<FakeCleanup>());
        permissions =
            std::make_unique<PermissionsManager>(std::make_unique<CountingProbe>(&checks));
        window = std::make_unique<SettingsWindow>(SettingsServices{
            *machine, *permissions, downloads, nullptr, nullptr, {}, nullptr, nullptr});
    }
    void TearDown() override
    {
        window.reset();
        SettingsStore::shared().setBlobColor1(toHex(SettingsStore::standardPurple()));
        SettingsStore::shared().setBlobColor2(toHex(SettingsStore::standardBlue()));
    }

    void showWindow()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isExposed(); }, 10000));
    }

    QQuickItem *item(const char *name) const
    {
        return window->rootObject()->findChild<QQuickItem *>(QString::fromLatin1(name));
    }

    QImage grab() const
    {
        const QRect r = window->geometry();
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    std::unique_ptr<AppStateMachine> machine;
    int checks = 0;
    std::unique_ptr<PermissionsManager> permissions;
    ModelDownloadManager downloads;
    std::unique_ptr<SettingsWindow> window;
};

} // namespace

TEST_F(SettingsWindowTest, FrameHeaderAndFooterOnTheDarkGradient)
{
    ASSERT_NE(window->rootObject(), nullptr) << "the QML view did not load";
    EXPECT_EQ(window->title(), QStringLiteral("Vesper"));
    EXPECT_EQ(window->size(), QSize(SettingsWindow::kWidth, SettingsWindow::kHeight));
    EXPECT_EQ(window->minimumSize(), QSize(560, 600));
    EXPECT_FALSE(window->controller()->isAnimating()) << "nothing moves before the window shows";
    EXPECT_EQ(checks, 0);

    showWindow();
    EXPECT_EQ(checks, 1) << "the permissions are read when the window appears";
    EXPECT_TRUE(window->controller()->isAnimating());

    EXPECT_EQ(item("headerTitle")->property("text").toString(), QStringLiteral("Vesper"));
    EXPECT_EQ(item("headerSubtitle")->property("text").toString(),
              QStringLiteral("Dictée vocale intelligente"));
    EXPECT_EQ(item("footerSiteLink")->property("text").toString(), productSiteName());
    EXPECT_EQ(item("footerVersion")->property("text").toString(),
              QStringLiteral("v") + SettingsController::versionString());
    QQuickItem *frame = item("headerBlobFrame");
    EXPECT_EQ(QSizeF(frame->width(), frame->height()), QSizeF(70, 70));
    QQuickItem *column = item("settingsColumn");
    EXPECT_EQ(column->property("spacing").toDouble(), 16.0);
    EXPECT_EQ(column->property("padding").toDouble(), 20.0);

    // The blob moves: its offsets change from one tick to the next.
    const double t0 = window->controller()->engine().time();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->controller()->engine().time() > t0 + 0.1; }, 5000));
    QSignalSpy swapped(window.get(), &QQuickWindow::frameSwapped);
    ASSERT_TRUE(swapped.wait(3000)) << "the moving blob is painted";

    const QImage image = grab();
    const QString dir = QStringLiteral(VESPER_BINARY_DIR "/settings-screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + QStringLiteral("/settings-window.png")));

    // Background: #1a1a2e at the top, #16213e at the bottom (left edge, away
    // from the scroll bar and the content).
    EXPECT_TRUE(near(image.pixelColor(4, 1), QColor(0x1a, 0x1a, 0x2e)))
        << qPrintable(image.pixelColor(4, 1).name());
    EXPECT_TRUE(near(image.pixelColor(4, image.height() - 2), QColor(0x16, 0x21, 0x3e)))
        << qPrintable(image.pixelColor(4, image.height() - 2).name());
    // The blob body around the microphone: neither background nor white. The
    // moving outline comes as close as 20 px to the centre (28 px radius less
    // at most 7.9 px of offset, less the curve between points), the 20 px icon
    // reaches 10 px out: 14 px to the right is body at every frame.
    const QPointF centre = frame->mapToScene(QPointF(35, 35));
    const QColor body = image.pixelColor(QPoint(int(centre.x()) + 14, int(centre.y())));
    EXPECT_GT(body.red() + body.blue(), 250) << qPrintable(body.name());
}

TEST_F(SettingsWindowTest, ColourChangeShowsWithinOneTickAndHidingStopsTheAnimation)
{
    showWindow();
    SettingsStore::shared().setBlobColor1(QStringLiteral("#FF0000"));
    SettingsStore::shared().setBlobColor2(QStringLiteral("#00FF00"));
    QSignalSpy frames(window->controller(), &SettingsController::frameChanged);
    ASSERT_TRUE(frames.wait(2000));
    EXPECT_EQ(window->controller()->color1(), QColor(255, 0, 0));
    EXPECT_EQ(window->controller()->color2(), QColor(0, 255, 0));
    EXPECT_EQ(item("headerBlob")->property("color1").value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(item("headerTitle")->property("color2").value<QColor>(), QColor(0, 255, 0));

    // Hidden (or closed): the engine stops; shown again, it goes on.
    window->hide();
    EXPECT_FALSE(window->controller()->isAnimating());
    const double stopped = window->controller()->engine().time();
    frames.clear();
    EXPECT_FALSE(frames.wait(300));
    EXPECT_EQ(window->controller()->engine().time(), stopped);
    showWindow();
    EXPECT_TRUE(window->controller()->isAnimating());
    EXPECT_EQ(checks, 2) << "each appearance reads the permissions again";
}

TEST_F(SettingsWindowTest, SiteLinkOpensTheHttpsAddress)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    showWindow();
    QQuickItem *link = item("footerSiteLink");
    // Scroll the footer into view before clicking it.
    QQuickItem *scroller = item("settingsScroller");
    const double bottom = link->mapToItem(scroller->property("contentItem").value<QQuickItem *>(),
                                          QPointF(0, link->height()))
                              .y();
    scroller->setProperty("contentY", std::max(0.0, bottom - scroller->height() + 10));
    const QPointF at = link->mapToScene(QPointF(link->width() / 2, link->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, at.toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher.urls.isEmpty(); }, 3000));
    EXPECT_EQ(catcher.urls.value(0), QUrl(productSiteAddress()));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// "Choisir le raccourci…" shows only where the desktop binds the hotkey's
// keys (a portal back end), and asks it there.
TEST_F(SettingsWindowTest, ChooseKeysShowsWhereTheDesktopBindsTheKeysAndAsksIt)
{
    struct DesktopBound : HotkeyEventSource {
        int *asked;
        explicit DesktopBound(int *a)
            : asked(a)
        {
        }
        bool start(const HotkeyChord &, Callbacks) override { return true; }
        void stop() override {}
        bool isEnabled() override { return true; }
        bool enable() override { return true; }
        bool chooseKeys() override { return ++*asked > 0; }
        bool canChooseKeys() const override { return true; }
    };
    showWindow();
    ASSERT_NE(item("hotkeyChooseButton"), nullptr);
    EXPECT_FALSE(item("hotkeyChooseButton")->isVisible()) << "no hotkey whose desktop binds keys";
    window.reset();

    int asked = 0;
    HotkeyManager hotkey(std::make_unique<DesktopBound>(&asked));
    SettingsServices services{*machine, *permissions, downloads, nullptr, nullptr, {}};
    services.hotkey = &hotkey;
    window = std::make_unique<SettingsWindow>(services);
    showWindow();
    QQuickItem *button = item("hotkeyChooseButton");
    ASSERT_TRUE(button->isVisible());
    QQuickItem *scroller = item("settingsScroller");
    const double top =
        button->mapToItem(scroller->property("contentItem").value<QQuickItem *>(), QPointF(0, 0))
            .y();
    scroller->setProperty("contentY", std::max(0.0, top - 20));
    const QPointF at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, at.toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked == 1; }, 3000));
}

TEST(ProductSite, OnlyAnHttpsAddressWithAHostIsOpened)
{
    EXPECT_EQ(productSiteName(), QStringLiteral("vesper.app"));
    EXPECT_EQ(productSiteAddress(), QStringLiteral("https://vesper.app"));
    struct Case {
        const char *address;
        bool valid;
    };
    const Case cases[] = {
        {"https://vesper.app", true},    {"https://vesper.app/aide?x=1", true},
        {"http://vesper.app", false},    {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},  {"https://", false},
        {"vesper.app", false},           {"", false},
        {"https://exa mple.com", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseProductSiteAddress(QString::fromLatin1(c.address)).has_value(), c.valid)
            << c.address;
}

// The permissions card's help: the README installed beside the binary
// (<prefix>/bin/vesper → <prefix>/share/doc/vesper/README.md), else the site;
// never a file of the source tree.
TEST(ProductSite, HelpIsTheInstalledReadmeElseTheSite)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const QString bin = prefix.path() + QStringLiteral("/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    EXPECT_EQ(helpLocation(bin), QUrl(productSiteAddress()));

    const QString readme = prefix.path() + QStringLiteral("/share/doc/vesper/README.md");
    EXPECT_EQ(installedReadmePath(bin), readme);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(readme).path()));
    QFile file(readme);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(helpLocation(bin), QUrl::fromLocalFile(readme));
}

TEST(SettingsFooter, VersionIsTheApplicationsOrOnePointZero)
{
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(SettingsController::versionString(), QStringLiteral("1.0"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.3.1"));
    EXPECT_EQ(SettingsController::versionString(), QStringLiteral("2.3.1"));
    QCoreApplication::setApplicationVersion(QString());
}

#include "settingswindow_x11_test.moc"
