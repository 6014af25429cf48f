// The overlay on a real X server: what it draws (screenshots), that it keeps
// away from the focus and that clicks go through it.
#include "store/settingsstore.h"
#include "ui/overlay/overlaywindow.h"
#include "ui/overlay/x11overlaysupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QQuickItem>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <memory>

using namespace vesper;
using namespace std::chrono_literals;

namespace {

const QColor kBackdrop(0x20, 0x20, 0x20);
const QColor kColor1(0xFF, 0x8C, 0x00);
const QColor kColor2(0x00, 0xBC, 0xD4);

Display *xdisplay()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
}

// A full-screen window below the overlay that counts the clicks it receives.
class Backdrop : public QWidget
{
public:
    Backdrop()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, kBackdrop);
        setPalette(p);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }
    int clicks = 0;
    QPoint lastClick;

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        ++clicks;
        lastClick = e->globalPosition().toPoint();
    }
};

double distance(const QColor &a, const QColor &b)
{
    return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}

// Distance from a colour to the straight line of colours between c1 and c2:
// small for the opaque blob body, large for glows, shadows and backgrounds.
double distanceToGradient(const QColor &p, const QColor &c1, const QColor &c2)
{
    const double d[3] = {double(c2.red() - c1.red()), double(c2.green() - c1.green()),
                         double(c2.blue() - c1.blue())};
    const double v[3] = {double(p.red() - c1.red()), double(p.green() - c1.green()),
                         double(p.blue() - c1.blue())};
    const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    double t = len2 > 0 ? (v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(v[0] - t * d[0], v[1] - t * d[1], v[2] - t * d[2]);
}

class OverlayOnX : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        auto &s = SettingsStore::shared();
        s.setBlobColor1(kColor1.name().toUpper());
        s.setBlobColor2(kColor2.name().toUpper());
        s.setBlobStyle(QStringLiteral("organic"));

        backdrop = new Backdrop;
        backdrop->show();
        editor = new QLineEdit;
        editor->setGeometry(40, 400, 300, 40);
        editor->show();
        editor->activateWindow();
        editor->setFocus();

        states = new Observable<AppState>(AppState::idle());
        OverlayTimings timings;
        timings.springResponse = 0.2; // settles quicker; same shape
        overlay = new OverlayWindow(*states, nullptr, timings);
        overlay->showOverlay();
        QVERIFY(QTest::qWaitForWindowExposed(overlay));
    }
    static void TearDownTestSuite()
    {
        delete overlay;
        delete states;
        delete editor;
        delete backdrop;
        overlay = nullptr;
    }
    void TearDown() override
    {
        states->set(AppState::idle());
        QTRY_VERIFY_WITH_TIMEOUT(!overlay->controller()->isContentVisible(), 3000);
        SettingsStore::shared().setBlobStyle(QStringLiteral("organic"));
    }

    static QRect overlayRect() { return QRect(overlay->position(), QSize(260, 260)); }
    static QPoint centre() { return QPoint(130, 130); }

    static QImage grab()
    {
        const QRect r = overlayRect();
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    static void save(const QImage &img, const QString &name)
    {
        const QString dir = QStringLiteral(VESPER_BINARY_DIR "/overlay-screenshots");
        QDir().mkpath(dir);
        img.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    static void showSettled(const AppState &state)
    {
        states->set(state);
        QTRY_VERIFY_WITH_TIMEOUT(overlay->controller()->scale() == 1.0, 5000);
    }

    // Distance from the centre to the blob body's edge along a direction,
    // scanning inwards from outside; -1 when no body pixel is found.
    static int edge(const QImage &img, int dx, int dy, const QColor &c1, const QColor &c2,
                    double tolerance = 30)
    {
        for (int r = 125; r > 0; --r) {
            const QPoint p = centre() + QPoint(dx * r, dy * r);
            if (distanceToGradient(img.pixelColor(p), c1, c2) < tolerance)
                return r;
        }
        return -1;
    }

    // Length of the run of body pixels along the centre row starting at x0 and
    // going right.
    static int bodyRun(const QImage &img, int x0, int x1, const QColor &c1, const QColor &c2)
    {
        int first = -1, last = -1;
        for (int x = x0; x <= x1; ++x) {
            if (distanceToGradient(img.pixelColor(x, 130), c1, c2) < 30) {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        return first < 0 ? 0 : last - first + 1;
    }

    static bool showsNothing(const QImage &img)
    {
        for (int y = 0; y < img.height(); y += 2)
            for (int x = 0; x < img.width(); x += 2)
                if (distance(img.pixelColor(x, y), kBackdrop) > 6)
                    return false;
        return true;
    }

    static inline Backdrop *backdrop = nullptr;
    static inline QLineEdit *editor = nullptr;
    static inline Observable<AppState> *states = nullptr;
    static inline OverlayWindow *overlay = nullptr;
};

// Runs first, before any compositing manager exists.
class OverlayWithoutCompositor : public OverlayOnX
{
};

TEST_F(OverlayWithoutCompositor, FallsBackToADarkRoundedPanel)
{
    ASSERT_FALSE(x11::compositingManagerRunning());
    EXPECT_TRUE(showsNothing(grab())) << "idle must leave the screen untouched";

    showSettled(AppState::listening(0.0f));
    EXPECT_FALSE(overlay->controller()->compositing());
    QImage img;
    QTRY_VERIFY_WITH_TIMEOUT((img = grab(), edge(img, 1, 0, kColor1, kColor2) > 0), 5000);
    save(img, QStringLiteral("fallback-organic-listening"));
    // Corners stay the backdrop (no black square); the panel is dark.
    EXPECT_LT(distance(img.pixelColor(2, 2), kBackdrop), 6);
    EXPECT_LT(distance(img.pixelColor(257, 257), kBackdrop), 6);
    const QColor panel = img.pixelColor(130 - 105, 130);
    EXPECT_LT(panel.value(), 60);
}

class OverlayComposited : public OverlayOnX
{
protected:
    static void SetUpTestSuite()
    {
        const QString xcompmgr = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
        if (!xcompmgr.isEmpty()) {
            compositor = new QProcess;
            compositor->start(xcompmgr, {});
            QTRY_VERIFY_WITH_TIMEOUT(x11::compositingManagerRunning(), 5000);
        }
        OverlayOnX::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        OverlayOnX::TearDownTestSuite();
        if (compositor) {
            compositor->terminate();
            compositor->waitForFinished(3000);
            delete compositor;
            compositor = nullptr;
        }
    }
    static inline QProcess *compositor = nullptr;
};

TEST_F(OverlayComposited, IdleShowsNothing)
{
    QTest::qWait(100); // let a first frame reach the screen
    EXPECT_TRUE(showsNothing(grab()));
}

TEST_F(OverlayComposited, ListeningBlobHasTheExpectedSizeAndColours)
{
    showSettled(AppState::listening(0.0f));
    QImage img;
    // At rest the offsets stay within ±3 points of the base radius 45.
    const auto atRest = [&] {
        img = grab();
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, -1}, {0, 1}}) {
            const int r = edge(img, dx, dy, kColor1, kColor2);
            if (r < 45 - 3 - 2 || r > 45 + 3 + 2)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(atRest(), 5000);
    save(img, QStringLiteral("organic-listening-0"));
    // The conic gradient starts with color1 on the right and has color2 on the left.
    EXPECT_LT(distance(img.pixelColor(130 + 36, 130), kColor1), 40);
    EXPECT_LT(distance(img.pixelColor(130 - 36, 130), kColor2), 40);
    // Whatever lies beyond the glow is untouched.
    EXPECT_LT(distance(img.pixelColor(2, 2), kBackdrop), 6);

    // At full level the top and bottom points follow the engine's offsets 0 and 5.
    states->set(AppState::listening(1.0f));
    const auto followsEngine = [&] {
        const auto before = overlay->controller()->offsets();
        img = grab();
        const auto after = overlay->controller()->offsets();
        const int top = edge(img, 0, -1, kColor1, kColor2);
        const int bottom = edge(img, 0, 1, kColor1, kColor2);
        const auto near = [](int r, double a, double b) {
            return r >= 45 + std::min(a, b) - 4 && r <= 45 + std::max(a, b) + 4;
        };
        return near(top, before[0], after[0]) && near(bottom, before[5], after[5]);
    };
    QTRY_VERIFY_WITH_TIMEOUT(followsEngine(), 5000);
    save(img, QStringLiteral("organic-listening-1"));
}

TEST_F(OverlayComposited, SuccessIsGreenAndErrorRed)
{
    showSettled(AppState::success(QStringLiteral("Bonjour tout le monde."), OutputMode::Auto));
    const QColor green(0x34, 0xC7, 0x59), green2(0x00, 0xC8, 0x53);
    QImage img;
    QTRY_VERIFY_WITH_TIMEOUT((img = grab(), distance(img.pixelColor(130 + 36, 130), green) < 40),
                             5000);
    EXPECT_LT(distance(img.pixelColor(130 - 36, 130), green2), 40);
    save(img, QStringLiteral("organic-success"));

    states->set(AppState::error(VesperError::NoTextDetected));
    const QColor red(0xFF, 0x3B, 0x30), red2(0xFF, 0x52, 0x52);
    QTRY_VERIFY_WITH_TIMEOUT((img = grab(), distance(img.pixelColor(130 + 36, 130), red) < 40),
                             5000);
    EXPECT_LT(distance(img.pixelColor(130 - 36, 130), red2), 40);
    save(img, QStringLiteral("organic-error"));

    // The longest message, a text left on the clipboard, is shown whole.
    const QImage shorter = img;
    states->set(AppState::error(VesperError::NotPasted));
    auto *message = overlay->rootObject()->findChild<QObject *>(QStringLiteral("outcomeMessage"));
    ASSERT_NE(message, nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(message->property("text").toString(),
                              errorMessage(VesperError::NotPasted), 5000);
    EXPECT_FALSE(message->property("truncated").toBool());
    QTRY_VERIFY_WITH_TIMEOUT((img = grab(), img != shorter), 5000);
    EXPECT_LT(distance(img.pixelColor(130 + 36, 130), red), 40);
    save(img, QStringLiteral("organic-not-pasted"));

    // Listening on the default microphone because the chosen one is absent: said.
    const QString notice = QStringLiteral("Micro choisi « usb » absent : micro par défaut utilisé");
    states->set(AppState::listening(0.2f, notice));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return message->property("text").toString() == notice; }, 5000))
        << message->property("text").toString().toStdString();
    EXPECT_TRUE(message->property("visible").toBool());
    EXPECT_FALSE(message->property("truncated").toBool());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            img = grab();
            return distance(img.pixelColor(130 + 36, 130), red) > 40; // the listening colours
        },
        5000));
    save(img, QStringLiteral("organic-listening-notice"));
    states->set(AppState::listening(0.2f));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !message->property("visible").toBool(); }, 5000));
}

TEST_F(OverlayComposited, RingThicknessFollowsTheLevel)
{
    SettingsStore::shared().setBlobStyle(QStringLiteral("ring"));
    for (float level : {0.0f, 1.0f}) {
        showSettled(AppState::listening(level));
        const int thickness = static_cast<int>(4 + 12 * level);
        QImage img;
        // Right side of the ring: a band of body pixels centred on radius 50.
        QTRY_VERIFY_WITH_TIMEOUT(
            (img = grab(),
             std::abs(bodyRun(img, 130 + 30, 130 + 70, kColor1, kColor2) - thickness) <= 3),
            5000);
        EXPECT_LT(img.pixelColor(130, 100).value(), 40); // the dark hole
        save(img, QStringLiteral("ring-listening-%1").arg(int(level)));
    }
}

TEST_F(OverlayComposited, MinimalDotFollowsTheLevel)
{
    SettingsStore::shared().setBlobStyle(QStringLiteral("minimal"));
    for (float level : {0.0f, 1.0f}) {
        showSettled(AppState::listening(level));
        const int size = static_cast<int>(16 + 20 * level);
        QImage img;
        QTRY_VERIFY_WITH_TIMEOUT(
            (img = grab(),
             std::abs(bodyRun(img, 130 - 30, 130 + 20, kColor1, kColor2) - size) <= 3),
            5000);
        save(img, QStringLiteral("minimal-listening-%1").arg(int(level)));
    }
}

TEST_F(OverlayComposited, WaveBarDrawsItsCapsuleAndBars)
{
    SettingsStore::shared().setBlobStyle(QStringLiteral("waveBar"));
    showSettled(AppState::listening(0.5f));
    QImage img;
    // Border: color1 at the left end, color2 at the right; bars in between.
    QTRY_VERIFY_WITH_TIMEOUT(
        (img = grab(), distance(img.pixelColor(130 - 109, 130), kColor1) < 50 &&
                           distance(img.pixelColor(130 + 108, 130), kColor2) < 50),
        5000);
    EXPECT_GE(bodyRun(img, 130 - 80, 130 + 56, kColor1, kColor2), 100);
    save(img, QStringLiteral("waveBar-listening"));
}

TEST_F(OverlayComposited, EveryStyleAndStateDraws)
{
    const AppState shown[] = {
        AppState::listening(0.6f),
        AppState::processing(),
        AppState::success(QStringLiteral("Texte inséré dans l'application."), OutputMode::Auto),
        AppState::error(VesperError::NoTextDetected),
    };
    const char *names[] = {"listening", "processing", "success", "error"};
    for (BlobStyle style : kAllBlobStyles) {
        SettingsStore::shared().setBlobStyleEnum(style);
        for (int i = 0; i < 4; ++i) {
            showSettled(shown[i]);
            QTRY_COMPARE(overlay->controller()->blobStyle(), style);
            QImage img;
            QTRY_VERIFY_WITH_TIMEOUT((img = grab(), !showsNothing(img)), 5000);
            QTest::qWait(50); // screenshot artefact only: let the frame settle
            save(grab(), rawValue(style) + QLatin1Char('-') + QLatin1String(names[i]));
        }
    }
}

TEST_F(OverlayComposited, FocusedWindowKeepsTheFocus)
{
    editor->activateWindow();
    editor->setFocus();
    QTRY_COMPARE(QGuiApplication::focusWindow(), editor->windowHandle());
    showSettled(AppState::listening(0.4f));
    QTest::qWait(100); // give a stray activation the chance to happen
    EXPECT_EQ(QGuiApplication::focusWindow(), editor->windowHandle());
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(xdisplay(), &focus, &revert);
    EXPECT_EQ(focus, static_cast<::Window>(editor->windowHandle()->winId()));
    EXPECT_TRUE(overlay->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
}

TEST_F(OverlayComposited, ClicksReachTheWindowBelow)
{
    showSettled(AppState::listening(0.4f));
    const QPoint target = overlay->position() + centre();
    const int before = backdrop->clicks;
    Display *dpy = xdisplay();
    XTestFakeMotionEvent(dpy, -1, target.x(), target.y(), 0);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XFlush(dpy);
    QTRY_COMPARE(backdrop->clicks, before + 1);
    EXPECT_EQ(backdrop->lastClick, target);
}

TEST_F(OverlayComposited, PlacedAtTheTopCentre)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(overlay->position(), QPoint(screen.width() / 2 - 130, 5));
    EXPECT_EQ(overlay->size(), QSize(260, 260));
    EXPECT_EQ(OverlayWindow::placement(nullptr), QPoint(0, 0));
}

// In Wayland sessions (through XWayland) the window is mapped only while it
// shows something: there the compositor does not learn its empty input shape.
TEST(OverlayThroughXWayland, MappedOnlyWhileItShowsSomething)
{
    Observable<AppState> states(AppState::idle());
    OverlayTimings timings;
    timings.springResponse = 0.2;
    OverlayWindow overlay(states, nullptr, timings);
    overlay.setUnmappedWhenHidden(true);
    overlay.showOverlay();
    EXPECT_FALSE(overlay.isVisible());

    states.set(AppState::listening(0.3f));
    QTRY_VERIFY_WITH_TIMEOUT(overlay.isExposed(), 5000);
    // Override-redirect: no window manager places or focuses it.
    XWindowAttributes attributes{};
    ASSERT_TRUE(
        XGetWindowAttributes(xdisplay(), static_cast<::Window>(overlay.winId()), &attributes));
    EXPECT_TRUE(attributes.override_redirect);

    states.set(AppState::idle());
    QTRY_VERIFY_WITH_TIMEOUT(!overlay.isVisible(), 5000);
    states.set(AppState::listening(0.3f));
    QTRY_VERIFY_WITH_TIMEOUT(overlay.isExposed(), 5000);
}

} // namespace
