#pragma once

#include "core/appstate.h"
#include "core/observable.h"
#include "ui/blob/blobanimationengine.h"
#include "ui/overlay/overlaytext.h"

#include <QColor>
#include <QEasingCurve>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace vesper {

using namespace std::chrono_literals;

/// Period of the animation step while the overlay shows (60 Hz).
inline constexpr std::chrono::microseconds kOverlayStepInterval{16'667};
/// Duration of the ease-out that shrinks and fades the content.
inline constexpr std::chrono::milliseconds kOverlayHideDuration = 250ms;
/// Delay, counted from the start of a hide, after which the content is gone
/// and the blob is back at rest.
inline constexpr std::chrono::milliseconds kOverlayResetDelay = 300ms;
/// Spring of the show animation.
inline constexpr double kOverlaySpringResponse = 0.5;
inline constexpr double kOverlaySpringDamping = 0.7;

struct OverlayTimings {
    std::chrono::microseconds stepInterval = kOverlayStepInterval;
    std::chrono::milliseconds hideDuration = kOverlayHideDuration;
    std::chrono::milliseconds resetDelay = kOverlayResetDelay;
    double springResponse = kOverlaySpringResponse;
    double springDamping = kOverlaySpringDamping;
};

/// The model behind the overlay's QML view: follows the session state, owns
/// the blob engine and the show/hide animation, and reads the look (style and
/// colours) from the settings at every frame. The step timer runs only while
/// the content is visible, so a hidden overlay costs no CPU.
class OverlayController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by OverlayWindow")

    Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)
    Q_PROPERTY(double amplitude READ currentAmplitude NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(QString announcement READ announcement NOTIFY stateChanged)
    Q_PROPERTY(bool modelLoading READ isModelLoading NOTIFY stateChanged)
    /// A word from the engine about the current dictation (the transcription
    /// server failed and the local model took the take); "" when none.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(double ringThickness READ ringThickness NOTIFY stateChanged)
    Q_PROPERTY(double dotSize READ dotSize NOTIFY stateChanged)
    Q_PROPERTY(QColor color1 READ color1 NOTIFY appearanceChanged)
    Q_PROPERTY(QColor color2 READ color2 NOTIFY appearanceChanged)
    Q_PROPERTY(QString blobStyle READ blobStyleName NOTIFY appearanceChanged)
    Q_PROPERTY(QSizeF backgroundSize READ backgroundSize NOTIFY appearanceChanged)
    /// The state label's colour in this style, and the plate under it
    /// (transparent when the shape carries the label alone).
    Q_PROPERTY(QColor labelColor READ labelColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor labelPlate READ labelPlate NOTIFY appearanceChanged)
    /// The message bubble's colour and its text's.
    Q_PROPERTY(QColor messagePlate READ messagePlate CONSTANT)
    Q_PROPERTY(QColor messageColor READ messageColor NOTIFY appearanceChanged)
    /// Where the view draws the message bubble, in window coordinates at full
    /// scale; empty while it draws none. The window cut to the dark panel
    /// (no compositor) keeps this part too.
    Q_PROPERTY(QRectF messageArea READ messageArea WRITE setMessageArea NOTIFY messageAreaChanged)
    Q_PROPERTY(bool contentVisible READ isContentVisible NOTIFY contentVisibleChanged)
    Q_PROPERTY(double scale READ scale NOTIFY frameChanged)
    Q_PROPERTY(double opacity READ opacity NOTIFY frameChanged)
    Q_PROPERTY(QList<qreal> offsets READ offsets NOTIFY frameChanged)
    Q_PROPERTY(double engineTime READ engineTime NOTIFY frameChanged)
    Q_PROPERTY(bool compositing READ compositing NOTIFY compositingChanged)

public:
    static constexpr int kBlobPoints = 10;
    static constexpr double kHiddenScale = 0.3;
    static constexpr int kMaxSuccessCharacters = 30;

    explicit OverlayController(Observable<AppState> &states, OverlayTimings timings = {},
                               QObject *parent = nullptr);
    ~OverlayController() override;

    const AppState &appState() const { return m_state; }
    QString stateName() const;
    /// The level that drives the blob: the microphone level while listening,
    /// 0.12 while processing, 0.03 otherwise.
    double currentAmplitude() const;
    /// Processing while the model still loads (the label says so).
    bool isModelLoading() const { return m_state.isModelLoading(); }
    /// Success: the first 30 characters of the text; error: its message;
    /// listening: the microphone notice, if any. Written for display: French
    /// no-break spaces before the punctuation (withFrenchNoBreakSpaces).
    QString message() const;
    /// The state in words for screen readers: the same text for a whole
    /// listening (whatever the level), empty when idle.
    QString announcement() const { return announcementFor(m_state); }
    static QString announcementFor(const AppState &state);
    double ringThickness() const { return 4.0 + 12.0 * currentAmplitude(); }
    double dotSize() const { return 16.0 + 20.0 * currentAmplitude(); }

    QColor color1() const { return m_color1; }
    QColor color2() const { return m_color2; }
    BlobStyle blobStyle() const { return m_style; }
    QString blobStyleName() const { return rawValue(m_style); }
    /// Size of the dark rounded panel drawn when no compositor can show
    /// transparency, for the current style.
    QSizeF backgroundSize() const;
    const TextLook &labelLook() const { return m_labelLook; }
    const TextLook &messageLook() const { return m_messageLook; }
    QColor labelColor() const { return m_labelLook.text; }
    QColor labelPlate() const { return m_labelLook.plate; }
    static QColor messagePlate() { return overlayTextPlate(); }
    QColor messageColor() const { return m_messageLook.text; }
    QRectF messageArea() const { return m_messageArea; }
    void setMessageArea(const QRectF &area);

    bool isContentVisible() const { return m_visible; }
    double scale() const { return m_scale; }
    double opacity() const { return m_opacity; }
    QList<qreal> offsets() const;
    double engineTime() const { return m_engine.time(); }
    bool compositing() const { return m_compositing; }
    void setCompositing(bool on);

    /// The engine's notice, written for display as message() is.
    QString notice() const { return withFrenchNoBreakSpaces(m_notice); }
    /// Shown until the dictation is over (the state back to idle).
    void setNotice(const QString &text);

    /// True while the 60 Hz step timer runs.
    bool isStepping() const { return m_stepTimer.isActive(); }
    const BlobAnimationEngine &engine() const { return m_engine; }

    static QColor standardGreen();
    static QColor standardRed();
    static QColor successColor2();
    static QColor errorColor2();
    /// The first `count` user-perceived characters of text.
    static QString firstCharacters(const QString &text, int count);

Q_SIGNALS:
    void stateChanged();
    void appearanceChanged();
    void contentVisibleChanged();
    void frameChanged();
    void compositingChanged();
    void noticeChanged();
    void messageAreaChanged();

private:
    enum class Animation { None, Spring, EaseOut };

    void onState(const AppState &state);

    QString m_notice;
    void show();
    void hide();
    void finishHide();
    void step();
    void advanceAnimation(double now);
    void refreshAppearance();
    double now() const;

    OverlayTimings m_timings;
    BlobAnimationEngine m_engine{kBlobPoints};
    AppState m_state = AppState::idle();
    bool m_visible = false;
    double m_lastUpdate = 0.0;
    double m_scale = kHiddenScale;
    double m_opacity = 0.0;
    Animation m_animation = Animation::None;
    double m_animationStart = 0.0;
    double m_fromScale = kHiddenScale;
    double m_fromOpacity = 0.0;
    QEasingCurve m_easeOut;
    BlobStyle m_style = BlobStyle::Organic;
    QColor m_color1;
    QColor m_color2;
    TextLook m_labelLook;
    TextLook m_messageLook;
    QRectF m_messageArea;
    bool m_compositing = true;
    QTimer m_stepTimer;
    QTimer m_resetTimer;
    std::chrono::steady_clock::time_point m_epoch = std::chrono::steady_clock::now();
    Subscription m_subscription;
};

} // namespace vesper
