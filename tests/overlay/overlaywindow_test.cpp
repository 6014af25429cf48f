// The overlay on a real X server: what it draws (screenshots), that it keeps
// away from the focus and that clicks go through it.
#include "audio/pulsesource.h"
#include "speech/engines/serverrequest.h"
#include "store/settingsstore.h"
#include "ui/overlay/overlaytext.h"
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
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTextLayout>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace vesper;
using namespace std::chrono_literals;

namespace {

// Colour of the backdrop under the overlay; showsNothing and the corner checks compare screenshots
// against it.
const QColor kBackdrop(0x20, 0x20, 0x20);
// Written to the settings as the blob's two colours in SetUpTestSuite; the screenshot checks look
// for pixels on the line between them.
const QColor kColor1(0xFF, 0x8C, 0x00);
const QColor kColor2(0x00, 0xBC, 0xD4);

Display *xdisplay()
{
    // The Xlib display behind Qt's X11 platform, used for XGetInputFocus, XGetWindowAttributes and
    // the XTest calls; it needs the app to run on X11.
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
}

// A full-screen window below the overlay that counts the clicks it receives.
class Backdrop : public QWidget
{
public:
    // Frameless and filled with kBackdrop across the primary screen, so any pixel the overlay does
    // not draw reads as kBackdrop in a screenshot.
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
    // Counts presses and keeps the global position, so a test can tell that a click went through
    // the overlay to exactly this point.
    void mousePressEvent(QMouseEvent *e) override
    {
        ++clicks;
        lastClick = e->globalPosition().toPoint();
    }
};

double distance(const QColor &a, const QColor &b)
{
    // Euclidean RGB distance, ignoring alpha: black to white is about 441.
    return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}

// Distance from a colour to the straight line of colours between c1 and c2:
// small for the opaque blob body, large for glows, shadows and backgrounds.
double distanceToGradient(const QColor &p, const QColor &c1, const QColor &c2)
{
    // d is the segment from c1 to c2 in RGB space, and v is the colour measured from c1.
    const double d[3] = {double(c2.red() - c1.red()), double(c2.green() - c1.green()),
                         double(c2.blue() - c1.blue())};
    const double v[3] = {double(p.red() - c1.red()), double(p.green() - c1.green()),
                         double(p.blue() - c1.blue())};
    const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // t projects p onto the segment; when c1 equals c2 the length is zero, so t is 0 and the
    // result is the distance to c1.
    double t = len2 > 0 ? (v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / len2 : 0.0;
    // The clamp measures colours beyond either end to the nearest endpoint, not to the infinite
    // line: with c1 black, c2 (100, 0, 0) and p (200, 0, 0), t is 2, clamped to 1, giving a
    // distance of 100.
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(v[0] - t * d[0], v[1] - t * d[1], v[2] - t * d[2]);
}

// Every message the overlay can show, each at its longest: the state labels,
// the start of a text (30 characters, the widest letters, a question), every
// error, the microphone notice, the server's notices, an error with a notice.
struct ShownMessage {
    // name appears in traces and selects which screenshots are saved; notice is passed to
    // setNotice alongside the state.
    std::string name;
    AppState state;
    QString notice;
    /// Shown whole, or elided because it is longer than the bubble holds.
    bool whole = true;
};

std::vector<ShownMessage> everyMessage()
{
    // The texts pick wide glyphs: 40 W's run past the 30-character cut, words of m, a question and
    // a colon list exercise the no-break spaces, and a long device name fills the microphone
    // notice.
    std::vector<ShownMessage> all{
        {"listening", AppState::listening(0.3f), {}},
        {"listening-loud", AppState::listening(1.0f), {}},
        {"processing", AppState::processing(), {}},
        {"loading", AppState::processing(true), {}},
        {"success-widest", AppState::success(QString(40, QLatin1Char('W')), OutputMode::Auto), {}},
        {"success-words",
         AppState::success(QStringLiteral("Mmmm mmmmmmmmmmmm mmmmmm mmmmmmmmmmmm"),
                           OutputMode::Auto),
         {}},
        {"success-question",
         AppState::success(QStringLiteral("Est-ce que vous venez demain ? Oui !"),
                           OutputMode::Auto),
         {}},
        {"success-colon",
         AppState::success(QStringLiteral("Liste des choses : du pain ; du lait"),
                           OutputMode::Auto),
         {}},
        {"listening-notice",
         AppState::listening(0.3f, PulseSource::absentSourceNotice(QStringLiteral("usb"))),
         {}},
        {"listening-notice-long",
         AppState::listening(0.3f, PulseSource::absentSourceNotice(
                                       QStringLiteral("alsa_input.usb-Blue_Microphones_Yeti_Stereo_"
                                                      "Microphone_REV8-00.analog-stereo"))),
         {}},
    };
    // Every error there is, whatever has been added since.
    for (int i = 0; !errorCaseName(static_cast<VesperError>(i)).isEmpty(); ++i) {
        // The loop relies on errorCaseName returning an empty name just past the last error, so
        // every VesperError from 0 upward is included.
        const auto e = static_cast<VesperError>(i);
        all.push_back({"error-" + errorCaseName(e).toStdString(), AppState::error(e), {}});
    }
    // Every server failure kind with status 503, each followed by the local-transcription suffix,
    // is shown as a notice over the processing state.
    const ServerFailure failures[] = {ServerFailure::Unreachable,  ServerFailure::TimedOut,
                                      ServerFailure::Unauthorized, ServerFailure::TooLarge,
                                      ServerFailure::Refused,      ServerFailure::ServerError,
                                      ServerFailure::Malformed};
    for (ServerFailure f : failures) {
        ServerAnswer answer;
        answer.failure = f;
        answer.status = 503;
        const QString notice =
            serverFailureMessage(answer) + QStringLiteral(" — transcription locale");
        all.push_back({"server-" + std::to_string(int(f)), AppState::processing(), notice});
    }
    // A long detail from the server makes a notice too long for the bubble, so these entries are
    // marked whole = false and may be elided.
    ServerAnswer chatty;
    chatty.failure = ServerFailure::ServerError;
    chatty.status = 500;
    chatty.detail = QStringLiteral("the inference backend ran out of memory while decoding the "
                                   "request: try again later or use a smaller model");
    const QString longNotice =
        serverFailureMessage(chatty) + QStringLiteral(" — transcription locale");
    all.push_back({"server-long", AppState::processing(), longNotice, false});
    // An error with a short notice, so the bubble carries both texts at once.
    all.push_back({"error-with-notice", AppState::error(VesperError::AwaitingKeyboardConsent),
                   serverFailureMessage({ServerFailure::Unreachable, {}, 0, {}}) +
                       QStringLiteral(" — aucun modèle local")});
    all.push_back(
        {"error-with-long-notice", AppState::error(VesperError::NotPasted), longNotice, false});
    return all;
}

/// The error whose message is the longest.
VesperError longestError()
{
    // Starts from NotPasted and keeps each error whose message has strictly more UTF-16 units, so
    // ties keep the earlier one.
    VesperError longest = VesperError::NotPasted;
    for (int i = 0; !errorCaseName(static_cast<VesperError>(i)).isEmpty(); ++i) {
        const auto e = static_cast<VesperError>(i);
        if (errorMessage(e).size() > errorMessage(longest).size())
            longest = e;
    }
    return longest;
}

/// The lines of a text as the overlay's Text items lay it out.
QStringList laidOutLines(const QString &s, const QFont &font, qreal width, int maximum)
{
    // Wrapping at words or anywhere, centring and design metrics match the Text items, so lines
    // break where the Text items break them.
    QTextLayout layout(s, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(Qt::AlignHCenter);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    // Stops at maximum lines, like maximumLineCount, or when the text runs out.
    while (lines.size() < maximum) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Each line gets the full width, and its text is cut from s by the line's start and
        // length.
        line.setLineWidth(width);
        lines << s.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

/// The lines of a Text item as the toolkit lays them out: its text, font,
/// width, wrapping and line limit in a QTextLayout.
QStringList laidOutLines(const QQuickItem *text)
{
    // Reads all four layout inputs back from the item's properties, so the check follows whatever
    // the view set.
    return laidOutLines(text->property("text").toString(), text->property("font").value<QFont>(),
                        text->width(), text->property("maximumLineCount").toInt());
}

/// A text of words of W ending with " <mark>" that, laid out as written, puts
/// the mark at the start of a line: what the no-break spaces are for.
QString markAtLineStart(QChar mark, const QFont &font, qreal width, int maxCharacters)
{
    // Tries words of 1 to 6 W's and adds one word at a time, checking before each word that the
    // word, its space and the mark still fit within maxCharacters. It returns the first candidate
    // whose layout starts a line with the mark, or an empty string if none does.
    for (int length = 1; length <= 6; ++length) {
        QString text;
        while (text.size() + length + 2 <= maxCharacters) {
            text += QString(length, QLatin1Char('W')) + QLatin1Char(' ');
            const QString candidate = text + mark;
            for (const QString &line : laidOutLines(candidate, font, width, 4))
                if (line.startsWith(mark))
                    return candidate;
        }
    }
    return {};
}

/// Where an item draws, in window coordinates: a Text's laid-out text, any
/// other item's own rectangle.
QRectF drawnRect(const QQuickItem *item)
{
    return item->mapRectToScene(item->boundingRect());
}

bool inside(const QRectF &inner, const QRectF &outer)
{
    // Half a pixel of slack on each side absorbs rounding of fractional item geometry.
    return outer.adjusted(-0.5, -0.5, 0.5, 0.5).contains(inner);
}

std::string describe(const QRectF &r)
{
    return QStringLiteral("(%1, %2 %3×%4)")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

class OverlayOnX : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The settings are written before the window exists, so the first frame already uses the
        // orange and cyan organic blob.
        auto &s = SettingsStore::shared();
        s.setBlobColor1(kColor1.name().toUpper());
        s.setBlobColor2(kColor2.name().toUpper());
        s.setBlobStyle(QStringLiteral("organic"));

        // The backdrop covers the screen, and the line edit is shown after it and given focus, so
        // the focus test can check that the overlay does not take it.
        backdrop = new Backdrop;
        backdrop->show();
        editor = new QLineEdit;
        editor->setGeometry(40, 400, 300, 40);
        editor->show();
        editor->activateWindow();
        editor->setFocus();

        // Heap objects shared by every test of a suite; the overlay is shown once, and later
        // states only change what it draws.
        states = new Observable<AppState>(AppState::idle());
        OverlayTimings timings;
        timings.springResponse = 0.2; // settles quicker; same shape
        overlay = new OverlayWindow(*states, nullptr, timings);
        overlay->showOverlay();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay)) << "the overlay window exposed";
    }
    static void TearDownTestSuite()
    {
        // The overlay goes before states, since it was built on a reference to it.
        delete overlay;
        delete states;
        delete editor;
        delete backdrop;
        overlay = nullptr;
    }
    void TearDown() override
    {
        // Every test ends idle and waits for the hide, so the next test starts hidden; the style
        // is also set back to organic.
        states->set(AppState::idle());
        ASSERT_TRUE(
            QTest::qWaitFor([] { return !overlay->controller()->isContentVisible(); }, 3000))
            << "the overlay hidden again after the test";
        SettingsStore::shared().setBlobStyle(QStringLiteral("organic"));
    }

    // The overlay is 260 pixels square (PlacedAtTheTopCentre checks this), so its centre in window
    // and screenshot coordinates is (130, 130).
    static QRect overlayRect() { return QRect(overlay->position(), QSize(260, 260)); }
    static QPoint centre() { return QPoint(130, 130); }

    static QImage grab()
    {
        const QRect r = overlayRect();
        // grabWindow with window 0 captures the root window, so the screenshot shows what reaches
        // the screen, backdrop included; RGB32 drops alpha so that pixelColor gives plain colours.
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    static void save(const QImage &img, const QString &name)
    {
        // VESPER_BINARY_DIR is a compile-time macro; the screenshots go into overlay-screenshots
        // under it.
        const QString dir = QStringLiteral(VESPER_BINARY_DIR "/overlay-screenshots");
        QDir().mkpath(dir);
        img.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    static void showSettled(const AppState &state)
    {
        // Scale 1.0 only says the controller finished the show, so the tests still wait for pixels
        // afterwards.
        states->set(state);
        ASSERT_TRUE(QTest::qWaitFor([] { return overlay->controller()->scale() == 1.0; }, 5000))
            << "the blob reaching full size for " << state.debugDescription().toStdString();
    }

    // Distance from the centre to the blob body's edge along a direction,
    // scanning inwards from outside; -1 when no body pixel is found.
    static int edge(const QImage &img, int dx, int dy, const QColor &c1, const QColor &c2,
                    double tolerance = 30)
    {
        // Scans from radius 125, just inside the 130-pixel half-width, towards the centre, and
        // returns the first radius whose pixel lies within tolerance of the c1 to c2 line.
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
        // Only the first and last body pixels count, so any gap between them is included in the
        // length.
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

    static QQuickItem *item(const char *name)
    {
        // Items are found by objectName in the QML scene; a missing name gives nullptr, which the
        // callers assert against.
        return overlay->rootObject()->findChild<QQuickItem *>(QLatin1String(name));
    }

    // Frames drawn after a change: the view has laid out what it shows.
    static void waitFrames(int count)
    {
        // The spy counts only swaps after its creation, so the frames waited for come after the
        // change just made.
        QSignalSpy frames(overlay, &QQuickWindow::frameSwapped);
        while (frames.count() < count)
            ASSERT_TRUE(frames.wait(5000)) << "a frame of the overlay";
    }

    static void setBackdrop(const QColor &colour)
    {
        QPalette p = backdrop->palette();
        p.setColor(QPalette::Window, colour);
        // update repaints with the new colour; the test that changes it restores kBackdrop at the
        // end.
        backdrop->setPalette(p);
        backdrop->update();
    }

    static bool showsNothing(const QImage &img)
    {
        // Checks every second pixel in both directions, and any pixel more than 6 away from
        // kBackdrop counts as drawn.
        for (int y = 0; y < img.height(); y += 2)
            for (int x = 0; x < img.width(); x += 2)
                if (distance(img.pixelColor(x, y), kBackdrop) > 6)
                    return false;
        return true;
    }

    // Both derived suites share these same members; each suite's setup creates the objects and its
    // teardown deletes them.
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
    // Asserting this makes the suite fail, rather than test the composited path by mistake, if a
    // compositor is already running.
    ASSERT_FALSE(x11::compositingManagerRunning());
    // Even without compositing, idle must draw nothing.
    EXPECT_TRUE(showsNothing(grab())) << "idle must leave the screen untouched";

    ASSERT_NO_FATAL_FAILURE(showSettled(AppState::listening(0.0f)));
    EXPECT_FALSE(overlay->controller()->compositing());
    QImage img;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            img = grab();
            // Polls for a body pixel on the right-hand radius instead of grabbing once, since the
            // screen can lag the controller's state.
            return edge(img, 1, 0, kColor1, kColor2) > 0;
        },
        5000))
        << "the blob body drawn on the panel";
    save(img, QStringLiteral("fallback-organic-listening"));
    // Corners stay the backdrop (no black square); the panel is dark.
    EXPECT_LT(distance(img.pixelColor(2, 2), kBackdrop), 6);
    EXPECT_LT(distance(img.pixelColor(257, 257), kBackdrop), 6);
    // x = 25, 105 pixels left of the centre, lies beyond the listening blob's body on the panel; a
    // value below 60 out of 255 counts as dark.
    const QColor panel = img.pixelColor(130 - 105, 130);
    EXPECT_LT(panel.value(), 60);
}

// The cut to the dark panel keeps the message bubble, also where it lies
// beyond the panel (under the wave bar's capsule).
TEST_F(OverlayWithoutCompositor, KeepsTheMessageBubble)
{
    ASSERT_FALSE(x11::compositingManagerRunning());
    for (BlobStyle style : kAllBlobStyles) {
        SCOPED_TRACE(rawValue(style).toStdString());
        // The style set here reaches the controller later, so it is awaited after the state is
        // shown.
        SettingsStore::shared().setBlobStyleEnum(style);
        ASSERT_NO_FATAL_FAILURE(showSettled(AppState::error(longestError())));
        (void)QTest::qWaitFor([&] { return overlay->controller()->blobStyle() == style; }, 5000);
        ASSERT_EQ(overlay->controller()->blobStyle(), style);
        QQuickItem *text = item("outcomeMessage");
        ASSERT_NE(text, nullptr);
        // Two frames so the message item has its final geometry before its rectangle is read.
        ASSERT_NO_FATAL_FAILURE(waitFrames(2));
        const QRect drawn = drawnRect(text).toAlignedRect();
        // White letters show where the text is: the window was not cut there.
        QImage img;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                img = grab();
                // Any pixel brighter than value 200 inside the text's rectangle counts; the
                // backdrop, at 32, is far below that.
                for (int y = drawn.top(); y <= drawn.bottom(); ++y)
                    for (int x = drawn.left(); x <= drawn.right(); ++x)
                        if (img.pixelColor(x, y).value() > 200)
                            return true;
                return false;
            },
            5000))
            << "the message drawn in " << describe(drawn);
        // The corner is still the backdrop, so the panel did not become a full square.
        EXPECT_LT(distance(img.pixelColor(2, 2), kBackdrop), 6);
        save(img, QStringLiteral("fallback-") + rawValue(style) + QStringLiteral("-message"));
    }
}

class OverlayComposited : public OverlayOnX
{
protected:
    static void SetUpTestSuite()
    {
        // If xcompmgr is not installed, no compositor is started and the suite runs without one.
        const QString xcompmgr = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
        if (!xcompmgr.isEmpty()) {
            compositor = new QProcess;
            compositor->start(xcompmgr, {});
            // Waits until xcompmgr holds the compositing manager selection, the condition
            // compositingManagerRunning checks.
            ASSERT_TRUE(QTest::qWaitFor([] { return x11::compositingManagerRunning(); }, 5000))
                << "xcompmgr taking the compositing manager selection";
        }
        // The overlay is created only after the compositor runs.
        OverlayOnX::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        // The overlay is deleted before the compositor stops.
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
    ASSERT_NO_FATAL_FAILURE(showSettled(AppState::listening(0.0f)));
    QImage img;
    // At rest the offsets stay within ±3 points of the base radius 45.
    const auto atRest = [&] {
        img = grab();
        // Checks right, left, up and down from the centre.
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, -1}, {0, 1}}) {
            const int r = edge(img, dx, dy, kColor1, kColor2);
            // Up to 3 points of offset plus 2 pixels of slack: any edge from 40 to 50 passes.
            if (r < 45 - 3 - 2 || r > 45 + 3 + 2)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(atRest, 5000)) << "the blob at rest around radius 45";
    save(img, QStringLiteral("organic-listening-0"));
    // The conic gradient starts with color1 on the right and has color2 on the left.
    EXPECT_LT(distance(img.pixelColor(130 + 36, 130), kColor1), 40);
    EXPECT_LT(distance(img.pixelColor(130 - 36, 130), kColor2), 40);
    // Whatever lies beyond the glow is untouched.
    EXPECT_LT(distance(img.pixelColor(2, 2), kBackdrop), 6);

    // At full level the top and bottom points follow the engine's offsets 0 and 5.
    states->set(AppState::listening(1.0f));
    const auto followsEngine = [&] {
        // Offsets read before and after the grab bracket the frame that reached the screen, and
        // the measured edge must lie between them.
        const auto before = overlay->controller()->offsets();
        img = grab();
        const auto after = overlay->controller()->offsets();
        const int top = edge(img, 0, -1, kColor1, kColor2);
        const int bottom = edge(img, 0, 1, kColor1, kColor2);
        // Widened by 4 pixels: with offsets 2 and then 6, the top edge may lie anywhere from 43 to
        // 55.
        const auto near = [](int r, double a, double b) {
            return r >= 45 + std::min(a, b) - 4 && r <= 45 + std::max(a, b) + 4;
        };
        return near(top, before[0], after[0]) && near(bottom, before[5], after[5]);
    };
    EXPECT_TRUE(QTest::qWaitFor(followsEngine, 5000))
        << "the top and bottom points following the engine's offsets";
    save(img, QStringLiteral("organic-listening-1"));
}

TEST_F(OverlayComposited, SuccessIsGreenAndErrorRed)
{
    ASSERT_NO_FATAL_FAILURE(
        showSettled(AppState::success(QStringLiteral("Bonjour tout le monde."), OutputMode::Auto)));
    // Success colours, checked at the same points and with the same tolerance of 40 as the
    // settings colours.
    const QColor green(0x34, 0xC7, 0x59), green2(0x00, 0xC8, 0x53);
    QImage img;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            img = grab();
            return distance(img.pixelColor(130 + 36, 130), green) < 40;
        },
        5000))
        << "the success blob drawn green";
    EXPECT_LT(distance(img.pixelColor(130 - 36, 130), green2), 40);
    save(img, QStringLiteral("organic-success"));

    states->set(AppState::error(VesperError::NoTextDetected));
    const QColor red(0xFF, 0x3B, 0x30), red2(0xFF, 0x52, 0x52);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            img = grab();
            return distance(img.pixelColor(130 + 36, 130), red) < 40;
        },
        5000))
        << "the error blob drawn red";
    EXPECT_LT(distance(img.pixelColor(130 - 36, 130), red2), 40);
    save(img, QStringLiteral("organic-error"));

    // The longest message, a text left on the clipboard, is shown whole.
    const QImage shorter = img;
    // NotPasted's message is longer than NoTextDetected's, so the screenshot is compared with the
    // previous one to see the change drawn.
    states->set(AppState::error(VesperError::NotPasted));
    auto *message = overlay->rootObject()->findChild<QObject *>(QStringLiteral("outcomeMessage"));
    ASSERT_NE(message, nullptr);
    (void)QTest::qWaitFor(
        [&] {
            return message->property("text").toString() == errorMessage(VesperError::NotPasted);
        },
        5000);
    ASSERT_EQ(message->property("text").toString(), errorMessage(VesperError::NotPasted));
    // truncated false means the Text item did not elide the message.
    EXPECT_FALSE(message->property("truncated").toBool());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            img = grab();
            // Any difference from the short message's screenshot counts as the longer message
            // drawn.
            return img != shorter;
        },
        5000))
        << "the longer message drawn";
    EXPECT_LT(distance(img.pixelColor(130 + 36, 130), red), 40);
    save(img, QStringLiteral("organic-not-pasted"));

    // Listening on the default microphone because the chosen one is absent: said.
    const QString notice = QStringLiteral("Micro choisi « usb » absent : micro par défaut utilisé");
    states->set(AppState::listening(0.2f, notice));
    // Shown with French no-break spaces: "absent\u00A0: micro…".
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return message->property("text").toString() == withFrenchNoBreakSpaces(notice); },
        5000))
        << message->property("text").toString().toStdString();
    EXPECT_TRUE(message->property("visible").toBool());
    EXPECT_FALSE(message->property("truncated").toBool());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            img = grab();
            // Red gone at 36 pixels right of centre shows that the listening colours, not the
            // previous error's, are drawn.
            return distance(img.pixelColor(130 + 36, 130), red) > 40; // the listening colours
        },
        5000));
    save(img, QStringLiteral("organic-listening-notice"));
    states->set(AppState::listening(0.2f));
    // Without a notice, listening hides the message item.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !message->property("visible").toBool(); }, 5000));
}

TEST_F(OverlayComposited, RingThicknessFollowsTheLevel)
{
    SettingsStore::shared().setBlobStyle(QStringLiteral("ring"));
    for (float level : {0.0f, 1.0f}) {
        ASSERT_NO_FATAL_FAILURE(showSettled(AppState::listening(level)));
        // 4 + 12 × level: 4 pixels in silence and 16 at full level, and the measured band must be
        // within 3 pixels of that.
        const int thickness = static_cast<int>(4 + 12 * level);
        QImage img;
        // Right side of the ring: a band of body pixels centred on radius 50.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                img = grab();
                // Scans the centre row from x = 160 to 200, around radius 50.
                return std::abs(bodyRun(img, 130 + 30, 130 + 70, kColor1, kColor2) - thickness) <=
                       3;
            },
            5000))
            << "a ring " << thickness << " pixels thick; last seen "
            << bodyRun(img, 130 + 30, 130 + 70, kColor1, kColor2);
        // 30 pixels above the centre lies in the ring's hole, which must be dark.
        EXPECT_LT(img.pixelColor(130, 100).value(), 40); // the dark hole
        save(img, QStringLiteral("ring-listening-%1").arg(int(level)));
    }
}

TEST_F(OverlayComposited, MinimalDotFollowsTheLevel)
{
    SettingsStore::shared().setBlobStyle(QStringLiteral("minimal"));
    for (float level : {0.0f, 1.0f}) {
        ASSERT_NO_FATAL_FAILURE(showSettled(AppState::listening(level)));
        // 16 + 20 × level: 16 or 36 pixels across.
        const int size = static_cast<int>(16 + 20 * level);
        QImage img;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                img = grab();
                // Scans from 30 pixels left of the centre to 20 right of it.
                return std::abs(bodyRun(img, 130 - 30, 130 + 20, kColor1, kColor2) - size) <= 3;
            },
            5000))
            << "a dot " << size << " pixels wide; last seen "
            << bodyRun(img, 130 - 30, 130 + 20, kColor1, kColor2);
        save(img, QStringLiteral("minimal-listening-%1").arg(int(level)));
    }
}

TEST_F(OverlayComposited, WaveBarDrawsItsCapsuleAndBars)
{
    SettingsStore::shared().setBlobStyle(QStringLiteral("waveBar"));
    ASSERT_NO_FATAL_FAILURE(showSettled(AppState::listening(0.5f)));
    QImage img;
    // Border: color1 at the left end, color2 at the right; bars in between.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            img = grab();
            // x = 21 and x = 238 are the capsule's two ends in the 260-pixel window.
            return distance(img.pixelColor(130 - 109, 130), kColor1) < 50 &&
                   distance(img.pixelColor(130 + 108, 130), kColor2) < 50;
        },
        5000))
        << "the capsule border in color1 and color2";
    // Between x = 50 and 186, body-coloured pixels must span 100 pixels or more.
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
            ASSERT_NO_FATAL_FAILURE(showSettled(shown[i]));
            (void)QTest::qWaitFor([&] { return overlay->controller()->blobStyle() == style; },
                                  5000);
            ASSERT_EQ(overlay->controller()->blobStyle(), style);
            QImage img;
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    img = grab();
                    return !showsNothing(img);
                },
                5000))
                << rawValue(style).toStdString() << " drawing " << names[i];
            QTest::qWait(50); // screenshot artefact only: let the frame settle
            save(grab(), rawValue(style) + QLatin1Char('-') + QLatin1String(names[i]));
        }
    }
}

// Every message the overlay can show, in every style, on a dark and on a
// white desktop: the bubble's texts inside the bubble and the bubble inside
// the window (and inside the no-compositor cut); the state label inside its
// plate or the ring's hole; no line starting with "?", "!", ":", ";" or "»";
// the text at least 4.5:1 against the pixels drawn next to it.
TEST_F(OverlayComposited, EveryMessageFitsItsShapeAndReads)
{
    OverlayController *c = overlay->controller();
    QQuickItem *bubble = item("messageBubble");
    QQuickItem *outcome = item("outcomeMessage");
    QQuickItem *notice = item("engineNotice");
    QQuickItem *label = item("stateLabel");
    QQuickItem *plate = item("stateLabelPlate");
    ASSERT_TRUE(bubble && outcome && notice && label && plate);
    // The whole window in its own coordinates, kSize pixels square.
    const QRectF window(0, 0, OverlayWindow::kSize, OverlayWindow::kSize);
    // » is included with the four marks; lines are also checked not to end with «, so quotes stay
    // with their words.
    const QString marks = QStringLiteral("?!:;") + QChar(0x00BB);
    // Selects the screenshot of the longest error message.
    const std::string longest = "error-" + errorCaseName(longestError()).toStdString();
    auto messages = everyMessage();
    // The marks a plain space would let start a line.
    for (QChar mark : QStringLiteral("?!:;")) {
        // For each mark, a text that plain spaces would break right before the mark, at the
        // outcome font and message width and within the 30-character success cut.
        const QString text =
            markAtLineStart(mark, outcome->property("font").value<QFont>(),
                            overlay->rootObject()->property("messageWidth").toReal(),
                            OverlayController::kMaxSuccessCharacters);
        ASSERT_FALSE(text.isEmpty())
            << "no text puts " << QString(mark).toStdString() << " at a line start";
        messages.push_back({"success-mark-" + QString(mark).toStdString(),
                            AppState::success(text, OutputMode::Auto),
                            {}});
    }

    // readsAt waits up to 5 s for the pixel at 'at' to reach kMinimumTextContrast against the text
    // colour; it samples beside the text, so it measures the background.
    const auto readsAt = [&](const QPoint &at, const QColor &text) {
        QColor under;
        const bool reads = QTest::qWaitFor(
            [&] {
                under = grab().pixelColor(at);
                return contrastRatio(text, under) >= kMinimumTextContrast;
            },
            5000);
        EXPECT_TRUE(reads) << text.name().toStdString() << " on " << under.name().toStdString()
                           << " at " << at.x() << "," << at.y();
    };

    // The dark desktop and then a white one, since the desktop shows through wherever the blob is
    // not opaque.
    for (const QColor &desktop : {kBackdrop, QColor(Qt::white)}) {
        setBackdrop(desktop);
        const QString light = desktop == kBackdrop ? QString() : QStringLiteral("-light");
        for (BlobStyle style : kAllBlobStyles) {
            SettingsStore::shared().setBlobStyleEnum(style);
            for (const ShownMessage &m : messages) {
                SCOPED_TRACE(rawValue(style).toStdString() + " " + m.name + " on " +
                             desktop.name().toStdString());
                // The notice is set before the state, so both are in place when the settled frame
                // is checked.
                c->setNotice(m.notice);
                ASSERT_NO_FATAL_FAILURE(showSettled(m.state));
                (void)QTest::qWaitFor([&] { return c->blobStyle() == style; }, 5000);
                ASSERT_EQ(c->blobStyle(), style);
                ASSERT_NO_FATAL_FAILURE(waitFrames(2));
                ASSERT_EQ(outcome->property("text").toString(), c->message());
                ASSERT_EQ(notice->property("text").toString(), c->notice());
                // The bubble is expected when there is a message, or a notice outside listening; a
                // notice alone while listening does not show it.
                const bool anyMessage =
                    !c->message().isEmpty() || (!c->notice().isEmpty() && !m.state.isListening());
                ASSERT_EQ(bubble->isVisible(), anyMessage);
                for (QQuickItem *text : {outcome, notice}) {
                    if (!text->isVisible())
                        continue;
                    const QString shown = text->property("text").toString();
                    SCOPED_TRACE(shown.toStdString());
                    EXPECT_TRUE(inside(drawnRect(text), drawnRect(bubble)))
                        << describe(drawnRect(text)) << " outside the bubble "
                        << describe(drawnRect(bubble));
                    const QStringList lines = laidOutLines(text);
                    // The layout made here must give as many lines as the item reports, so the
                    // checks below inspect the lines actually drawn.
                    EXPECT_EQ(lines.size(), text->property("lineCount").toInt());
                    for (const QString &line : lines) {
                        // No line may start with a mark or end with «.
                        EXPECT_FALSE(marks.contains(line.front())) << line.toStdString();
                        EXPECT_FALSE(line.trimmed().endsWith(QChar(0x00AB))) << line.toStdString();
                    }
                    // Messages marked whole must not be elided; the others may be.
                    if (m.whole) {
                        EXPECT_FALSE(text->property("truncated").toBool());
                    }
                }
                if (bubble->isVisible()) {
                    const QRectF b = drawnRect(bubble);
                    EXPECT_TRUE(inside(b, window)) << describe(b) << " outside the window";
                    // messageArea, as the controller reports it, must match the bubble's drawn
                    // rectangle both ways, within half a pixel.
                    EXPECT_TRUE(inside(b, c->messageArea()) && inside(c->messageArea(), b))
                        << describe(c->messageArea()) << " told for " << describe(b);
                    // Sampled 3 pixels inside the bubble's left edge, at mid-height.
                    readsAt(QPoint(int(b.left()) + 3, int(b.center().y())), c->messageColor());
                }
                if (label->isVisible()) {
                    const QRectF l = drawnRect(label);
                    EXPECT_TRUE(inside(l, window));
                    // The assert in the else branch means a visible label is expected only in the
                    // organic and ring styles.
                    if (style == BlobStyle::Organic) {
                        const QRectF p = drawnRect(plate);
                        EXPECT_TRUE(inside(l, p)) << describe(l) << " outside " << describe(p);
                        readsAt(QPoint(int(p.left()) + 3, int(p.center().y())), c->labelColor());
                    } else {
                        ASSERT_EQ(style, BlobStyle::Ring);
                        // The hole radius is 50 minus the thickness: while processing, amplitude
                        // 0.12 gives a thickness of 5.44 and a hole of 44.56. Every corner of the
                        // label must lie inside it, and the contrast is sampled 2 pixels below the
                        // label, still in the hole.
                        const double hole = 50.0 - c->ringThickness();
                        for (const QPointF &corner :
                             {l.topLeft(), l.topRight(), l.bottomLeft(), l.bottomRight()})
                            EXPECT_LE(QLineF(corner, QPointF(130, 130)).length(), hole)
                                << describe(l) << " leaves the hole of radius " << hole;
                        // Under the label, in the hole.
                        readsAt(QPoint(int(l.center().x()), int(l.bottom()) + 2), c->labelColor());
                    }
                }
                // The pictures of docs/overlay/.
                const QString prefix = rawValue(style) + QLatin1Char('-');
                if (m.name == longest)
                    save(grab(), prefix + QStringLiteral("longest-message") + light);
                else if (m.name == "listening-notice-long")
                    save(grab(), prefix + QStringLiteral("long-notice") + light);
                else if (m.name == "error-with-long-notice")
                    save(grab(), prefix + QStringLiteral("message-and-notice") + light);
            }
        }
    }
    // The backdrop goes back to dark for the tests that follow.
    setBackdrop(kBackdrop);
}

TEST_F(OverlayComposited, FocusedWindowKeepsTheFocus)
{
    // Focus goes back to the editor and is awaited before the overlay shows.
    editor->activateWindow();
    editor->setFocus();
    (void)QTest::qWaitFor([] { return QGuiApplication::focusWindow() == editor->windowHandle(); },
                          5000);
    ASSERT_EQ(QGuiApplication::focusWindow(), editor->windowHandle());
    ASSERT_NO_FATAL_FAILURE(showSettled(AppState::listening(0.4f)));
    QTest::qWait(100); // give a stray activation the chance to happen
    EXPECT_EQ(QGuiApplication::focusWindow(), editor->windowHandle());
    ::Window focus = 0;
    int revert = 0;
    // Also checked at the X level: the server's input focus is the editor's native window.
    XGetInputFocus(xdisplay(), &focus, &revert);
    EXPECT_EQ(focus, static_cast<::Window>(editor->windowHandle()->winId()));
    // The overlay declares itself unable to take focus.
    EXPECT_TRUE(overlay->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
}

TEST_F(OverlayComposited, ClicksReachTheWindowBelow)
{
    ASSERT_NO_FATAL_FAILURE(showSettled(AppState::listening(0.4f)));
    // Clicks the centre of the overlay, where the blob is drawn.
    const QPoint target = overlay->position() + centre();
    const int before = backdrop->clicks;
    Display *dpy = xdisplay();
    // XTest moves the pointer and presses and releases button 1 as real input, so the X server
    // decides which window receives it; -1 means the current screen.
    XTestFakeMotionEvent(dpy, -1, target.x(), target.y(), 0);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XFlush(dpy);
    (void)QTest::qWaitFor([&] { return backdrop->clicks == before + 1; }, 5000);
    ASSERT_EQ(backdrop->clicks, before + 1);
    // The backdrop under the overlay got exactly that click, at the same point.
    EXPECT_EQ(backdrop->lastClick, target);
}

TEST_F(OverlayComposited, PlacedAtTheTopCentre)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Centred horizontally, 5 pixels from the top: on a 1920-pixel-wide screen, x is 960 − 130 =
    // 830.
    EXPECT_EQ(overlay->position(), QPoint(screen.width() / 2 - 130, 5));
    EXPECT_EQ(overlay->size(), QSize(260, 260));
    // With no screen, the placement is the origin.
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
    // With this set, showOverlay leaves the window unmapped while idle.
    overlay.setUnmappedWhenHidden(true);
    overlay.showOverlay();
    EXPECT_FALSE(overlay.isVisible());

    states.set(AppState::listening(0.3f));
    // A non-idle state maps the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.isExposed(); }, 5000))
        << "the overlay mapped while listening";
    // Override-redirect: no window manager places or focuses it.
    XWindowAttributes attributes{};
    ASSERT_TRUE(
        XGetWindowAttributes(xdisplay(), static_cast<::Window>(overlay.winId()), &attributes));
    EXPECT_TRUE(attributes.override_redirect);

    // Idle unmaps it again once the hide is over.
    states.set(AppState::idle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay.isVisible(); }, 5000))
        << "the overlay unmapped once idle";
    states.set(AppState::listening(0.3f));
    EXPECT_TRUE(QTest::qWaitFor([&] { return overlay.isExposed(); }, 5000))
        << "the overlay mapped again for the next session";
}

} // namespace
