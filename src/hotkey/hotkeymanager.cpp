/*
 * Turns a HotkeyEventSource's held and released reports, and the press, release and toggle
 * commands, into debounced key-down and key-up callbacks posted through the event loop.
 * registerHotkey() starts the source with callbacks bound to this manager. When the desktop
 * answers later, m_binding is set and handleSettled() finishes the registration. A single-shot
 * safety timer forces the release of a press whose key-up may be lost, and a repeating health
 * check asks the source to enable again once it stops delivering. m_isPressed and m_togglePress
 * are the press state that handleChord(), dropTogglePress(), onSafetyTimeout() and
 * registerHotkey() keep consistent.
 */
#include "hotkey/hotkeymanager.h"

#include "core/latencytrace.h"
#include "core/vesperlogger.h"

#include <QPointer>

#include <utility>

namespace vesper {

namespace {

// The log lines name what listens and the chord the user holds.
QString failedLine(const QString &chord, const QString &listener)
{
    return QStringLiteral("ERREUR Hotkey: écoute du raccourci %1 impossible (%2)")
        .arg(chord, listener);
}
QString registeredLine(const QString &listener)
{
    return QStringLiteral("Hotkey: %1 enregistré avec succès").arg(listener);
}
QString disabledLine(const QString &listener)
{
    return QStringLiteral("Hotkey: %1 désactivé — réactivation").arg(listener);
}
QString healthCheckLine(const QString &listener)
{
    return QStringLiteral("Hotkey: Health check — %1 désactivé, réactivation").arg(listener);
}

} // namespace

ToggleCommand toggleCommandFor(DictationMode mode, bool hotkeyPressed, const AppState &state)
{
    // For example, in push-to-talk with no press held: a listening session gives EndSession, and a
    // session that is neither listening nor idle gives Nothing.
    if (mode == DictationMode::Toggle)
        return ToggleCommand::PressAndRelease;
    if (hotkeyPressed)
        return ToggleCommand::HotkeyToggle; // its release ends the dictation
    if (state.isListening())
        return ToggleCommand::EndSession;
    if (state.isIdle())
        return ToggleCommand::HotkeyToggle;
    return ToggleCommand::Nothing;
}

HotkeyManager::HotkeyManager(std::unique_ptr<HotkeyEventSource> source, HotkeyTimings timings,
                             HotkeyClock clock, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_timings(timings)
    , m_clock(clock ? std::move(clock)
                    : HotkeyClock([] { return std::chrono::steady_clock::now(); }))
{
    m_safetyTimer.setSingleShot(true);
    // Precise timing keeps the forced release close to maxPressDuration.
    m_safetyTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_safetyTimer, &QTimer::timeout, this, &HotkeyManager::onSafetyTimeout);
    m_healthCheckTimer.setSingleShot(false);
    connect(&m_healthCheckTimer, &QTimer::timeout, this, &HotkeyManager::onHealthCheck);
}

HotkeyManager::~HotkeyManager()
{
    // After this, the source no longer calls lambdas that capture this manager.
    stop();
}

QString HotkeyManager::chordName()
{
    return HotkeyChord::defaultChord().displayName();
}

QString HotkeyManager::pressedLine(const QString &chord)
{
    return QStringLiteral("Hotkey: %1 PRESSÉ").arg(chord);
}

QString HotkeyManager::releasedLine(const QString &chord)
{
    return QStringLiteral("Hotkey: %1 RELÂCHÉ").arg(chord);
}

QString HotkeyManager::safetyTimeoutMessage(std::chrono::milliseconds maxPressDuration)
{
    // Truncates: 30500 ms is shown as "30s", and 999 ms as "0s".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(maxPressDuration);
    return QStringLiteral("Hotkey: SAFETY TIMEOUT — auto-release après %1s")
        .arg(static_cast<qlonglong>(seconds.count()));
}

bool HotkeyManager::registerHotkey(Callback onKeyDown, Callback onKeyUp)
{
    m_onKeyDown = std::move(onKeyDown);
    m_onKeyUp = std::move(onKeyUp);
    // A press under way survives a new registration (a permission granted or
    // a mode changed mid-dictation): its release, from the new source or a
    // command, or the safety release, still ends it.
    const bool wasPressed = m_isPressed;
    const bool wasTogglePress = m_togglePress;
    stop();
    if (wasPressed) {
        m_isPressed = true;
        m_togglePress = wasTogglePress;
        // A toggle press never gets the safety release.
        if (!wasTogglePress)
            startSafetyTimer();
    }

    // The callbacks are already stored, so press(), release() and toggle() still reach them.
    if (!m_source)
        return false; // no back end in this session: the control commands serve
    // The source only calls back while started; stop() ends that before `this` goes.
    const bool started =
        m_source->start(m_chord, {
                                     [this](bool held) { handleChord(held); },
                                     [this] { handleDisabled(); },
                                     [this] { Q_EMIT chordNameChanged(currentChordName()); },
                                     [this](bool delivering) { handleSettled(delivering); },
                                 });
    // m_registered stays false, having been cleared by stop().
    if (!started) {
        // Only a back end that was asked and failed is reported.
        if (m_source->wasTried())
            vlog(failedLine(currentChordName(), m_source->listenerName()));
        return false;
    }
    m_registered = true;
    // There is no health check and no success line until handleSettled() hears the desktop's
    // answer.
    if (!m_source->isEnabled()) {
        m_binding = true; // the desktop answers later
        return true;
    }
    startHealthCheck();
    vlog(registeredLine(m_source->listenerName()));
    return true;
}

void HotkeyManager::handleSettled(bool delivering)
{
    // Reads the flag and clears it in one step.
    if (!std::exchange(m_binding, false))
        return; // a restore after a loss: the health check follows it
    if (!delivering) {
        // No longer registered, so setChord() will not register again.
        m_registered = false;
        if (m_source->wasTried())
            vlog(failedLine(currentChordName(), m_source->listenerName()));
        return;
    }
    startHealthCheck();
    vlog(registeredLine(m_source->listenerName()));
    // The keys the desktop bound are known only now.
    Q_EMIT chordNameChanged(currentChordName());
}

void HotkeyManager::stop()
{
    cancelSafetyTimer();
    cancelHealthCheck();
    // Only a registered source is stopped.
    if (m_registered && m_source)
        m_source->stop();
    m_registered = false;
    m_binding = false;
    m_isPressed = false;
    m_togglePress = false;
}

bool HotkeyManager::chooseKeys()
{
    if (!m_source || !m_source->chooseKeys())
        return false;
    // Another back end may now wait on the desktop: its answer is told as a
    // registration's.
    if (m_registered && !m_source->isEnabled())
        m_binding = true;
    return true;
}

bool HotkeyManager::canChooseKeys() const
{
    return m_source && m_source->canChooseKeys();
}

void HotkeyManager::setChord(const HotkeyChord &chord)
{
    if (chord == m_chord)
        return;
    m_chord = chord;
    // Copies are passed, because registerHotkey() moves from its arguments.
    if (m_registered)
        registerHotkey(m_onKeyDown, m_onKeyUp);
}

QString HotkeyManager::currentChordName() const
{
    if (m_source) {
        const QString bound = m_source->boundTrigger();
        if (!bound.isEmpty())
            return bound;
    }
    return m_chord.displayName();
}

void HotkeyManager::handleChord(bool held, bool byToggle)
{
    if (held && !m_isPressed) {
        const auto now = m_clock();
        // Measured from the last accepted press, not from the release. With 50 ms: a press at 0 ms
        // is accepted, one at 30 ms is dropped, and its release is ignored because m_isPressed
        // stays false.
        if (m_lastKeyDownTime && now - *m_lastKeyDownTime < m_timings.debounceInterval)
            return; // too close to the previous accepted press
        m_lastKeyDownTime = now;
        m_isPressed = true;
        m_togglePress = byToggle;
        vlog(pressedLine(currentChordName()));
        // Guards against the manager being destroyed before the queued lambda runs, or by the
        // key-down callback itself.
        QPointer<HotkeyManager> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (!self)
                    return;
                if (self->m_onKeyDown)
                    self->m_onKeyDown();
                // Only a press still held by keys (or `press`) can lose its release.
                if (self && self->m_isPressed && !self->m_togglePress)
                    self->startSafetyTimer();
            },
            Qt::QueuedConnection);
    } else if (!held && m_isPressed) {
        // Marked when the release is seen, before the queued key-up runs.
        latency::mark(latency::Step::ReleaseSeen);
        // Cleared at once, so a repeated release report finds nothing to end.
        m_isPressed = false;
        m_togglePress = false;
        vlog(releasedLine(currentChordName()));
        QPointer<HotkeyManager> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (!self)
                    return;
                // Cancelled from the queue, after any queued key-down lambda that may have started
                // the timer.
                self->cancelSafetyTimer();
                if (self->m_onKeyUp)
                    self->m_onKeyUp();
            },
            Qt::QueuedConnection);
    }
}

void HotkeyManager::press()
{
    handleChord(true);
}

void HotkeyManager::release()
{
    handleChord(false);
}

void HotkeyManager::toggle()
{
    // When a press is held, whatever made it, this is its release; otherwise it is a debounced
    // press marked as a toggle press.
    handleChord(!m_isPressed, true);
}

void HotkeyManager::dropTogglePress()
{
    // Presses held by keys or by press() are left alone; no callback runs.
    if (!isTogglePress())
        return;
    m_isPressed = false;
    m_togglePress = false;
    cancelSafetyTimer();
}

void HotkeyManager::handleDisabled()
{
    if (m_source)
        vlog(disabledLine(m_source->listenerName()));
    // The result is ignored: while the source is still not enabled, the health check retries at
    // each interval.
    if (m_registered && m_source)
        m_source->enable();
}

void HotkeyManager::startSafetyTimer()
{
    // Restarts the full duration from now.
    cancelSafetyTimer();
    m_safetyTimer.start(m_timings.maxPressDuration);
}

void HotkeyManager::cancelSafetyTimer()
{
    m_safetyTimer.stop();
}

void HotkeyManager::onSafetyTimeout()
{
    // A release that landed meanwhile has already cleared the press.
    if (!m_isPressed)
        return;
    vlog(safetyTimeoutMessage(m_timings.maxPressDuration));
    // Cleared before the key-up, which runs directly rather than queued, so the real key release
    // that comes later is ignored.
    m_isPressed = false;
    m_togglePress = false;
    if (m_onKeyUp)
        m_onKeyUp();
}

void HotkeyManager::startHealthCheck()
{
    cancelHealthCheck();
    m_healthCheckTimer.start(m_timings.healthCheckInterval);
}

void HotkeyManager::cancelHealthCheck()
{
    m_healthCheckTimer.stop();
}

void HotkeyManager::onHealthCheck()
{
    // Runs every healthCheckInterval, which is 10 s by default.
    if (m_registered && m_source && !m_source->isEnabled()) {
        vlog(healthCheckLine(m_source->listenerName()));
        m_source->enable();
    }
}

} // namespace vesper
