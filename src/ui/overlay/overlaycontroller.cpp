/*
 * Turns the stream of session states into the values the overlay's QML view reads: state name,
 * message, colours, scale, opacity and blob offsets. States arrive through the Observable
 * subscription, possibly on another thread, and are handled by onState on the controller's own
 * thread. A non-idle state calls show, which starts a spring toward full scale and the step timer.
 * An idle state calls hide, which starts an ease-out and a single-shot reset timer whose
 * finishHide stops stepping. Each step feeds the blob engine the current amplitude, advances the
 * animation, refreshes the look and emits frameChanged.
 */
#include "ui/overlay/overlaycontroller.h"

#include "store/colorhex.h"
#include "store/settingsstore.h"

#include <QPointF>
#include <QTextBoundaryFinder>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesper {

OverlayController::OverlayController(Observable<AppState> &states, OverlayTimings timings,
                                     QObject *parent)
    : QObject(parent)
    , m_timings(timings)
    , m_easeOut(QEasingCurve::BezierSpline)
{
    // The usual ease-out timing curve, cubic-bezier(0, 0, 0.58, 1).
    m_easeOut.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));

    // QTimer takes whole milliseconds: the default 16 667 µs becomes 16 ms, and the floor of 1000
    // µs keeps a tiny interval from truncating to 0.
    m_stepTimer.setTimerType(Qt::PreciseTimer);
    m_stepTimer.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(m_timings.stepInterval, std::chrono::microseconds(1000))));
    connect(&m_stepTimer, &QTimer::timeout, this, &OverlayController::step);
    m_resetTimer.setSingleShot(true);
    m_resetTimer.setInterval(m_timings.resetDelay);
    connect(&m_resetTimer, &QTimer::timeout, this, &OverlayController::finishHide);

    // The colours are set before any state arrives, so QML reads valid values from the start.
    refreshAppearance();
    m_subscription = states.subscribe([this](const AppState &state) {
        if (QThread::currentThread() == thread())
            onState(state);
        else
            QMetaObject::invokeMethod(
                this, [this, state] { onState(state); }, Qt::QueuedConnection);
    });
}

OverlayController::~OverlayController()
{
    // Cancelled first, so no new state reaches a controller being destroyed.
    m_subscription.cancel();
}

double OverlayController::now() const
{
    // Seconds since construction, as a double, on the monotonic clock, so wall-clock changes do
    // not disturb the animations.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_epoch).count();
}

QString OverlayController::stateName() const
{
    switch (m_state.kind()) {
    case AppState::Kind::Idle:
        return QStringLiteral("idle");
    case AppState::Kind::Listening:
        return QStringLiteral("listening");
    case AppState::Kind::Processing:
        return QStringLiteral("processing");
    case AppState::Kind::Success:
        return QStringLiteral("success");
    case AppState::Kind::Error:
        return QStringLiteral("error");
    }
    // Reached only for a kind outside the listed values.
    return QStringLiteral("idle");
}

double OverlayController::currentAmplitude() const
{
    switch (m_state.kind()) {
    case AppState::Kind::Listening:
        return static_cast<double>(m_state.amplitude());
    case AppState::Kind::Processing:
        // Fixed levels keep the blob gently moving when there is no microphone level.
        return 0.12;
    default:
        return 0.03;
    }
}

QString OverlayController::message() const
{
    if (m_state.isSuccess()) {
        // What the delivery saw, when it is not the text seen arriving.
        switch (m_state.delivered()) {
        case Delivered::Inserted:
            break;
        case Delivered::Typed:
            return withFrenchNoBreakSpaces(QStringLiteral("Tapé : ") +
                                           firstCharacters(m_state.text(), kMaxSuccessCharacters));
        case Delivered::PastedOffLayout:
            return withFrenchNoBreakSpaces(deliveredWords(Delivered::PastedOffLayout));
        }
        return withFrenchNoBreakSpaces(firstCharacters(m_state.text(), kMaxSuccessCharacters));
    }
    if (m_state.isError())
        return withFrenchNoBreakSpaces(m_state.description());
    if (m_state.isListening())
        return withFrenchNoBreakSpaces(m_state.notice());
    return {};
}

QString OverlayController::announcementFor(const AppState &state)
{
    if (state.isIdle())
        return {};
    // Unlike message(), this uses the full text, not the first 30 characters.
    if (state.isSuccess())
        return state.description() + QLatin1Char(' ') + state.text();
    return state.description();
}

QString OverlayController::firstCharacters(const QString &text, int count)
{
    // Grapheme boundaries keep emoji and combining marks whole. Each toNextBoundary advances one
    // character, so after count moves position() ends the count-th one: "héllo" with 3 gives
    // "hél". Fewer characters than count returns the whole text; count 0 gives "".
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    while (taken < count && finder.toNextBoundary() != -1)
        ++taken;
    return taken < count ? text : text.left(finder.position());
}

QColor OverlayController::standardGreen()
{
    return QColor(0x34, 0xC7, 0x59);
}

QColor OverlayController::standardRed()
{
    return QColor(0xFF, 0x3B, 0x30);
}

QColor OverlayController::successColor2()
{
    // colorFromHex yields an optional, with the standard colour used when it is empty.
    return colorFromHex(QStringLiteral("#00C853")).value_or(standardGreen());
}

QColor OverlayController::errorColor2()
{
    return colorFromHex(QStringLiteral("#FF5252")).value_or(standardRed());
}

QSizeF OverlayController::backgroundSize() const
{
    switch (m_style) {
    case BlobStyle::Organic:
        return {220, 220};
    case BlobStyle::WaveBar:
        return {236, 72};
    case BlobStyle::Ring:
        return {150, 150};
    case BlobStyle::Minimal:
        return {170, 110};
    }
    return {220, 220};
}

QList<qreal> OverlayController::offsets() const
{
    const auto values = m_engine.offsets().values;
    return QList<qreal>(values.begin(), values.end());
}

void OverlayController::setMessageArea(const QRectF &area)
{
    // Equal rectangles are ignored, so QML writing the same area on every layout emits nothing.
    if (area == m_messageArea)
        return;
    m_messageArea = area;
    Q_EMIT messageAreaChanged();
}

void OverlayController::setCompositing(bool on)
{
    if (m_compositing == on)
        return;
    m_compositing = on;
    Q_EMIT compositingChanged();
}

void OverlayController::refreshAppearance()
{
    // Read at every evaluation, never cached across frames: a change made in
    // the settings window shows at the next frame.
    const auto &settings = SettingsStore::shared();
    const BlobStyle style = settings.blobStyleEnum();
    QColor c1, c2;
    // Success and error replace the user's colours with fixed green and red.
    if (m_state.isSuccess()) {
        c1 = standardGreen();
        c2 = successColor2();
    } else if (m_state.isError()) {
        c1 = standardRed();
        c2 = errorColor2();
    } else {
        c1 = settings.color1();
        c2 = settings.color2();
    }
    // appearanceChanged is emitted only on a real change, although this runs on every step.
    if (style == m_style && c1 == m_color1 && c2 == m_color2)
        return;
    m_style = style;
    m_color1 = c1;
    m_color2 = c2;
    m_labelLook = overlayTextLook(style, OverlayText::StateLabel, c1, c2);
    m_messageLook = overlayTextLook(style, OverlayText::Message, c1, c2);
    Q_EMIT appearanceChanged();
}

void OverlayController::setNotice(const QString &text)
{
    if (text == m_notice)
        return;
    m_notice = text;
    Q_EMIT noticeChanged();
}

void OverlayController::onState(const AppState &state)
{
    // Duplicate states are dropped, and the notice is cleared on idle, so the next dictation
    // starts without the last one's notice.
    if (state == m_state)
        return;
    m_state = state;
    if (state.isIdle())
        setNotice(QString());
    refreshAppearance();
    Q_EMIT stateChanged();

    const bool wantShown = !state.isIdle();
    // During a hide m_visible stays true, so a new non-idle state does not call show here;
    // finishHide shows it afterward.
    if (wantShown && !m_visible)
        show();
    else if (!wantShown && m_visible)
        hide();
    // Otherwise a change between two shown states only changes what is drawn.
}

void OverlayController::show()
{
    m_visible = true;
    const double t = now();
    // Resetting the step clock keeps the first step's dt from counting the whole hidden period.
    m_lastUpdate = t;
    m_animation = Animation::Spring;
    m_animationStart = t;
    // Starting from the current values, which are kHiddenScale and 0 after finishHide.
    m_fromScale = m_scale;
    m_fromOpacity = m_opacity;
    m_stepTimer.start();
    Q_EMIT contentVisibleChanged();
    Q_EMIT frameChanged();
}

void OverlayController::hide()
{
    m_animation = Animation::EaseOut;
    m_animationStart = now();
    m_fromScale = m_scale;
    m_fromOpacity = m_opacity;
    // An already running reset timer is not restarted, so the reset delay counts from the first
    // hide.
    if (!m_resetTimer.isActive())
        m_resetTimer.start();
}

void OverlayController::finishHide()
{
    m_visible = false;
    m_stepTimer.stop();
    m_animation = Animation::None;
    m_scale = kHiddenScale;
    m_opacity = 0.0;
    // The blob is set back to rest for the next show.
    m_engine.reset();
    Q_EMIT contentVisibleChanged();
    Q_EMIT frameChanged();
    // A session that started during the hide would otherwise stay invisible
    // until its next state change (an immediate error would never show).
    if (!m_state.isIdle())
        show();
}

void OverlayController::step()
{
    if (!m_visible)
        return;
    const double t = now();
    const double dt = t - m_lastUpdate;
    m_lastUpdate = t;
    m_engine.update(static_cast<float>(currentAmplitude()), dt);
    advanceAnimation(t);
    refreshAppearance();
    Q_EMIT frameChanged();
}

void OverlayController::advanceAnimation(double t)
{
    const double elapsed = std::max(0.0, t - m_animationStart);
    switch (m_animation) {
    case Animation::None:
        return;
    case Animation::Spring: {
        // Damped spring released at rest: omega0 = 2π / response, zeta = damping.
        const double w0 = 2.0 * std::numbers::pi / m_timings.springResponse;
        const double zeta = std::clamp(m_timings.springDamping, 0.0, 0.999);
        const double wd = w0 * std::sqrt(1.0 - zeta * zeta);
        const double decay = std::exp(-zeta * w0 * elapsed) *
                             (std::cos(wd * elapsed) + zeta * w0 / wd * std::sin(wd * elapsed));
        m_scale = 1.0 + (m_fromScale - 1.0) * decay;
        m_opacity = 1.0 + (m_fromOpacity - 1.0) * decay;
        // After 4 × response (2 s by default) the remaining factor is about e^-17.6, so the values
        // snap to 1 and the animation ends.
        if (elapsed > 4.0 * m_timings.springResponse) {
            m_scale = m_opacity = 1.0;
            m_animation = Animation::None;
        }
        return;
    }
    case Animation::EaseOut: {
        const double duration = std::chrono::duration<double>(m_timings.hideDuration).count();
        // With 250 ms, elapsed 0.125 s gives progress 0.5 before easing; a zero duration jumps
        // straight to the end. The 300 ms reset timer fires after the ease-out ends.
        const double progress = duration > 0.0 ? std::min(1.0, elapsed / duration) : 1.0;
        const double k = m_easeOut.valueForProgress(progress);
        m_scale = m_fromScale + (kHiddenScale - m_fromScale) * k;
        m_opacity = m_fromOpacity + (0.0 - m_fromOpacity) * k;
        if (progress >= 1.0)
            m_animation = Animation::None;
        return;
    }
    }
}

} // namespace vesper
