/*
 * Puts text into the focused application by queueing each request, writing the text to the
 * clipboard (and, for some paste styles, the primary selection), waiting, sending a paste chord
 * through the key back end, waiting again, then restoring the saved clipboard. One single-shot
 * timer drives both waits, and m_step tells onWaitElapsed whether the wait that ended comes before
 * the paste or before the restore. Only one delivery is current at a time: startNext pulls from
 * m_pending whenever m_current is empty, while clipboard-mode deliveries finish inside its loop
 * without becoming current. Every completion goes through finish, which posts the callback to the
 * event loop, and cancel bumps m_generation so that a paste answer arriving afterwards is dropped.
 */
#include "text/textoutputservice.h"

#include "core/latencytrace.h"
#include "core/vesperlogger.h"

#include <QPointer>

#include <utility>

namespace vesper {

// Passing a null clipboard makes the other constructor fall back to makeQtClipboardAccess().
TextOutputService::TextOutputService(std::unique_ptr<KeySynthesizer> keys, Timings timings,
                                     QObject *parent)
    : TextOutputService(std::move(keys), nullptr, timings, parent)
{
}

TextOutputService::TextOutputService(std::unique_ptr<KeySynthesizer> keys,
                                     std::unique_ptr<ClipboardAccess> clipboard, Timings timings,
                                     QObject *parent)
    : QObject(parent)
    , m_contextService(std::make_unique<ContextDetectionService>())
    , m_keys(std::move(keys))
    , m_clipboard(clipboard ? std::move(clipboard) : makeQtClipboardAccess())
    , m_timings(timings)
{
    // Each step restarts the timer itself with its own delay, so it must not repeat; the precise
    // type keeps the short paste and restore waits close to their set values.
    m_wait.setSingleShot(true);
    m_wait.setTimerType(Qt::PreciseTimer);
    connect(&m_wait, &QTimer::timeout, this, &TextOutputService::onWaitElapsed);
}

TextOutputService::~TextOutputService() = default;

Failure TextOutputService::cancellationFailure()
{
    return Failure::text(QStringLiteral("Insertion annulée"));
}

Failure TextOutputService::pasteFailure()
{
    return Failure::text(QStringLiteral("Collage impossible : le texte est dans le presse-papier"));
}

Failure TextOutputService::consentPendingFailure()
{
    return Failure::text(
        QStringLiteral("Autorisez le contrôle du clavier — le texte est dans le presse-papier"));
}

void TextOutputService::insertText(const QString &text, OutputMode mode, Completion done)
{
    const QString trimmed = text.trimmed();
    // A blank text is reported as success (no failure) without touching the clipboard or the
    // queue.
    if (trimmed.isEmpty()) {
        finish(std::move(done), std::nullopt);
        return;
    }
    m_pending.push_back({trimmed, mode, std::move(done)});
    // When a delivery is already under way, onWaitElapsed or onPasteSent calls startNext once it
    // ends, so this one waits its turn.
    if (!m_current)
        startNext();
}

void TextOutputService::startNext()
{
    // A clipboard-mode delivery finishes here and leaves m_current empty, so the loop goes on to
    // the next one; a paste delivery sets m_current, which ends the loop until its steps are done.
    while (!m_current && !m_pending.empty()) {
        Delivery delivery = std::move(m_pending.front());
        m_pending.pop_front();
        if (delivery.mode == OutputMode::Clipboard) {
            copyToClipboard(delivery.text);
            latency::mark(latency::Step::ClipboardWritten);
            vlog(QStringLiteral("Output: Copié dans le presse-papier (mode clipboard)"));
            finish(std::move(delivery.done), std::nullopt);
            continue;
        }
        // auto and pasteOnly behave the same.
        m_style = pasteStyle();
        // Saved just before being overwritten, after any earlier delivery has restored its own
        // copy, so what is kept is the user's clipboard.
        m_saved = saveClipboard();
        // The flag records whether the primary selection was really overwritten, so that only then
        // is it restored, or discarded on failure or cancel.
        m_primaryChanged = m_style.primarySelection && m_clipboard->hasPrimarySelection();
        if (m_primaryChanged) {
            m_savedPrimary = m_clipboard->savePrimary();
            m_clipboard->setPrimaryText(delivery.text);
        }
        copyToClipboard(delivery.text);
        latency::mark(latency::Step::ClipboardWritten);
        m_current = std::move(delivery);
        m_step = Step::BeforePaste;
        // When this wait ends, onWaitElapsed sees BeforePaste and sends the chord.
        m_wait.start(m_timings.pasteDelay);
    }
}

void TextOutputService::onWaitElapsed()
{
    if (!m_current)
        return;
    if (m_step == Step::BeforePaste) {
        m_step = Step::Pasting;
        // The delivery may be cancelled while the keys are on their way.
        const quint64 generation = m_generation;
        // The answer is used only if the service still exists, no cancel has happened since (same
        // generation) and this delivery is still waiting for its paste.
        simulatePaste([self = QPointer<TextOutputService>(this), generation](bool sent) {
            if (self && generation == self->m_generation && self->m_current &&
                self->m_step == Step::Pasting)
                self->onPasteSent(sent);
        });
        return;
    }
    if (m_step != Step::BeforeRestore)
        return;
    restoreClipboard(m_saved);
    m_saved = {};
    // std::exchange clears the flag and empties the saved selection in the same step as restoring
    // it.
    if (std::exchange(m_primaryChanged, false))
        m_clipboard->restorePrimary(std::exchange(m_savedPrimary, {}));
    vlog(QStringLiteral("Output: Texte collé + presse-papier restauré"));
    // The callback is moved out first because reset() destroys the Delivery that holds it.
    Completion done = std::move(m_current->done);
    m_current.reset();
    finish(std::move(done), std::nullopt);
    startNext();
}

void TextOutputService::onPasteSent(bool sent)
{
    if (!sent) {
        // Restoring now would take away the only copy of the text.
        m_saved = {};
        m_savedPrimary = {};
        m_primaryChanged = false;
        // m_keysResult holds what the key back end answered, recorded by simulatePaste's callback;
        // AwaitingConsent selects the consent message and failure.
        const bool awaitingConsent = m_keysResult == KeysResult::AwaitingConsent;
        vlog(awaitingConsent
                 ? QStringLiteral("Output: collage en attente de l'accord de l'utilisateur — "
                                  "texte laissé dans le presse-papier")
                 : QStringLiteral(
                       "Output: ERREUR collage impossible — texte laissé dans le presse-papier"));
        Completion done = std::move(m_current->done);
        m_current.reset();
        finish(std::move(done), awaitingConsent ? consentPendingFailure() : pasteFailure());
        startNext();
        return;
    }
    latency::mark(latency::Step::KeySent);
    m_step = Step::BeforeRestore;
    m_wait.start(m_timings.restoreDelay);
}

void TextOutputService::cancel()
{
    // Any paste answer still on its way now carries an old generation and is ignored by the
    // callback set up in onWaitElapsed.
    ++m_generation;
    m_wait.stop();
    m_saved = {};
    m_savedPrimary = {};
    m_primaryChanged = false;
    std::deque<Delivery> cancelled;
    cancelled.swap(m_pending);
    // The current delivery goes in front of the waiting ones, so its failure is posted, and
    // therefore reported, first.
    if (m_current) {
        cancelled.push_front(std::move(*m_current));
        m_current.reset();
    }
    for (Delivery &delivery : cancelled)
        finish(std::move(delivery.done), cancellationFailure());
}

void TextOutputService::finish(Completion done, std::optional<Failure> failure)
{
    // Posting through a queued call means even a delivery that ends at once, such as a blank text,
    // calls back after insertText has returned.
    if (!done)
        return;
    // Reported from the event loop, never from inside the caller's own call.
    QMetaObject::invokeMethod(
        this, [done = std::move(done), failure = std::move(failure)] { done(failure); },
        Qt::QueuedConnection);
}

SavedClipboard TextOutputService::saveClipboard()
{
    return m_clipboard->save();
}

void TextOutputService::restoreClipboard(const SavedClipboard &saved)
{
    m_clipboard->restore(saved);
}

void TextOutputService::copyToClipboard(const QString &text)
{
    m_clipboard->setText(text);
}

void TextOutputService::simulatePaste(std::function<void(bool sent)> done)
{
    if (!m_keys) {
        // Without a key back end the answer is still given later from the event loop, as a real
        // one would be, never during this call.
        QTimer::singleShot(0, this, [done = std::move(done)] { done(false); });
        return;
    }
    // Reset before each chord so that an earlier answer such as AwaitingConsent cannot be mistaken
    // for this paste's.
    m_keysResult = KeysResult::Sent;
    m_keys->sendPasteChord(m_style.chord, [self = QPointer<TextOutputService>(this),
                                           done = std::move(done)](KeysResult result) {
        // The result is stored only while the service exists; done is still called, and its own
        // checks drop it if the service is gone.
        if (self)
            self->m_keysResult = result;
        done(result == KeysResult::Sent);
    });
}

PasteStyle TextOutputService::pasteStyle()
{
    // The style is looked up from the focused application's name, empty when there is no key back
    // end, and a log line is written only when the chord differs from Ctrl+V.
    const QString app = m_keys ? m_keys->focusedApplication() : QString();
    const PasteStyle style = m_terminals.styleFor(app);
    if (style.chord != PasteChord::ControlV) {
        vlog(
            QStringLiteral("Output: Terminal au premier plan (%1) → %2%3")
                .arg(app, TerminalList::chordName(style.chord),
                     style.primarySelection ? QStringLiteral(" + sélection primaire") : QString()));
    }
    return style;
}

} // namespace vesper
