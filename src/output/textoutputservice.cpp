/*
 * Delivers texts to the focused application one at a time, either into the clipboard only, by
 * synthesized typing, or by pasting through a temporarily replaced clipboard. `insertText` trims
 * and queues a text, and `startNext` routes the front delivery, asking the focus source for its
 * target first when one is set. Each path ends in `finish`, which posts the completion through the
 * event loop, and then calls `startNext` again. A paste saves the clipboard, offers the text,
 * waits `pasteDelay`, sends the chord and restores the clipboard once the target has read it.
 * `m_generation` grows whenever a step is abandoned, so late callbacks from timers, the clipboard,
 * keys or focus are ignored.
 */
#include "output/textoutputservice.h"

#include "core/latencytrace.h"
#include "core/vesperlogger.h"

#include <QPointer>

#include <utility>

namespace vesper {

TextOutputService::TextOutputService(std::unique_ptr<KeySynthesizer> keys, Timings timings,
                                     QObject *parent)
    : TextOutputService(std::move(keys), nullptr, timings, parent)
{
}

// `m_wait` holds both the paste delay and the grace after a read, and `m_ceiling` bounds how long
// the target has to read the text. Both are single-shot, so each step starts its own.
TextOutputService::TextOutputService(std::unique_ptr<KeySynthesizer> keys,
                                     std::unique_ptr<ClipboardAccess> clipboard, Timings timings,
                                     QObject *parent)
    : QObject(parent)
    , m_keys(std::move(keys))
    , m_clipboard(clipboard ? std::move(clipboard) : makeQtClipboardAccess())
    , m_timings(timings)
{
    for (QTimer *timer : {&m_wait, &m_ceiling}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&m_wait, &QTimer::timeout, this, &TextOutputService::onWaitElapsed);
    // A target that never reads the clipboard ends as not pasted, with the text left in the
    // clipboard.
    connect(&m_ceiling, &QTimer::timeout, this, [this] {
        notPasted(QStringLiteral("aucune lecture du presse-papier par l'application en %1 ms")
                      .arg(m_timings.readCeiling.count()));
    });
}

TextOutputService::~TextOutputService() = default;

Failure TextOutputService::cancellationFailure()
{
    return Failure::text(QStringLiteral("Insertion annulée"));
}

// A Ctrl+V failure carries no chord name, while a terminal's failure carries its chord, for
// example "Ctrl+Maj+V".
Failure TextOutputService::pasteFailure(PasteChord chord)
{
    return Failure::of(VesperError::NotPasted,
                       chord == PasteChord::ControlV ? QString() : TerminalList::chordName(chord));
}

Failure TextOutputService::typingFailure()
{
    return Failure::of(VesperError::NotTyped);
}

Failure TextOutputService::consentPendingFailure()
{
    return Failure::of(VesperError::AwaitingKeyboardConsent);
}

namespace {

/// Whether the text ends a line: its last character other than a space or a
/// tab is a line break.
bool endsWithNewline(const QString &text)
{
    // For example, "ok\n  " gives true, "ok \t" gives false, and a text of only spaces gives
    // false.
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return true;
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return false;
    }
    return false;
}

} // namespace

void TextOutputService::insertText(const QString &text, OutputMode mode, Completion done)
{
    // Trimming drops a final line break, so `endsWithNewline` is taken from the untrimmed text:
    // "bonjour\n" is delivered as "bonjour" with the flag set. A blank text completes with no
    // failure.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        finish(std::move(done), std::nullopt);
        return;
    }
    // While exiting, a new text fails at once with the plain paste failure and is never queued.
    if (m_exiting) {
        finish(std::move(done), std::optional(pasteFailure()));
        return;
    }
    m_pending.push_back({trimmed, mode, std::move(done), endsWithNewline(text), {}, false, {}});
    // Only one delivery runs at a time, and later texts wait in `m_pending` until the current one
    // finishes.
    if (!m_current)
        startNext();
}

void TextOutputService::startNext()
{
    // The loop keeps going through clipboard-mode deliveries, which finish at once, and stops as
    // soon as one becomes current.
    while (!m_current && !m_pending.empty()) {
        Delivery delivery = std::move(m_pending.front());
        m_pending.pop_front();
        if (delivery.mode == OutputMode::Clipboard) {
            m_clipboard->setText(delivery.text);
            latency::mark(latency::Step::ClipboardWritten);
            vlog(QStringLiteral("Output: Copié dans le presse-papier (mode clipboard)"));
            finish(std::move(delivery.done), std::nullopt);
            continue;
        }
        // The focus answer pushes the delivery back with a target set, so this branch runs at most
        // once per delivery.
        if (m_focusSource && !delivery.target) {
            askFocus(std::move(delivery));
            continue;
        }
        if (delivery.mode == OutputMode::Type) {
            startTyping(std::move(delivery));
            continue;
        }
        // auto and pasteOnly behave the same.
        startPaste(std::move(delivery));
    }
    // A pending exit callback fires once nothing is current.
    endedIfIdle();
}

namespace {

void logLeadingSpace()
{
    vlog(QStringLiteral("Output: Espace ajoutée devant le texte (suite de la dictée précédente)"));
}

} // namespace

QString TextOutputService::joined(const Delivery &delivery) const
{
    const FocusedTarget target = delivery.target.value_or(FocusedTarget{});
    // `needsLeadingSpace` gets the target, the previous delivery `m_last`, the current time and
    // `joinWindow`; when it answers yes, one space is prepended.
    if (!needsLeadingSpace(target, m_last, std::chrono::steady_clock::now(), m_timings.joinWindow))
        return delivery.text;
    return QLatin1Char(' ') + delivery.text;
}

void TextOutputService::startPaste(Delivery delivery)
{
    const FocusedTarget target = delivery.target.value_or(FocusedTarget{});
    // The chord follows the target's application class, and an unknown or empty class gets Ctrl+V.
    m_style = pasteStyle(target.application);
    const QString text = joined(delivery);
    if (text != delivery.text)
        logLeadingSpace();

    // The old clipboard is saved, along with the primary selection when the style uses it and one
    // exists, so that `restoreSaved` can put them back after the read or on exit.
    m_saved = m_clipboard->save();
    m_primaryChanged = m_style.primarySelection && m_clipboard->hasPrimarySelection();
    if (m_primaryChanged)
        m_savedPrimary = m_clipboard->savePrimary();
    m_current = std::move(delivery);
    m_step = Step::BeforePaste;
    m_readSeen = false;
    m_earlyReadLogged = false;
    // Every paste takes a new generation, so a read callback from an earlier offer, or one
    // arriving after `notPasted` or `cancel`, is dropped.
    const quint64 generation = ++m_generation;
    // A back end may tell a read before this call returns (a clipboard
    // manager reading at once): the delivery is already current.
    m_clipboard->offerText(
        text, m_primaryChanged,
        [self = QPointer<TextOutputService>(this), generation](ClipboardAccess::ReadKind kind) {
            if (self && generation == self->m_generation)
                self->onRead(kind);
        });
    latency::mark(latency::Step::ClipboardWritten);
    // The delay starts only if this delivery is still current and no newer generation took over
    // during `offerText`.
    if (m_current && m_generation == generation)
        m_wait.start(m_timings.pasteDelay);
}

void TextOutputService::askFocus(Delivery delivery)
{
    m_current = std::move(delivery);
    m_step = Step::AskingFocus;
    // The generation is not raised here, because the paste or typing started after the answer
    // takes a new one.
    const quint64 generation = m_generation;
    m_focusSource->ask(
        [self = QPointer<TextOutputService>(this), generation](const FocusedTarget &target) {
            // The answer is ignored unless this delivery is still current and still asking, since
            // a `cancel` or exit in between raises the generation.
            if (!self || generation != self->m_generation || !self->m_current ||
                self->m_step != Step::AskingFocus)
                return;
            Delivery asked = std::move(*self->m_current);
            self->m_current.reset();
            asked.target = target;
            // The delivery goes back to the front so it keeps its turn ahead of texts queued
            // meanwhile. `m_current` is cleared first so that `startNext` takes it up again.
            self->m_pending.push_front(std::move(asked));
            self->startNext();
        });
}

namespace {

/// The characters of a text as a field counts them (AT-SPI offsets).
qsizetype characterCount(const QString &text)
{
    // For example, "é😀" holds three QChars but counts as two characters, because the emoji lies
    // outside the BMP.
    return text.toUcs4().size();
}

/// The text as a field holds it once typed: a line break is one Return.
QString asTyped(QString text)
{
    // "a\r\nb\rc" becomes "a\nb\nc". Replacing "\r\n" first keeps that pair a single break.
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

} // namespace

namespace {

/// Characters for the log: a space of any kind named by its code point.
QString readable(const QString &characters)
{
    QStringList named;
    for (const uint point : characters.toUcs4()) {
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t *>(&point), 1);
        // Spaces are named by code point, so invisible ones show in the log; a no-break space is
        // logged as "U+00A0".
        named << (character.at(0).isSpace() || QChar::category(point) == QChar::Separator_Space
                      ? QStringLiteral("U+%1").arg(point, 4, 16, QLatin1Char('0')).toUpper()
                      : character);
    }
    return named.join(QLatin1Char(' '));
}

} // namespace

void TextOutputService::startTyping(Delivery delivery)
{
    const FocusedTarget target = delivery.target.value_or(FocusedTarget{});
    // The keys that reach the window: an X client of a Wayland desktop reads
    // keys with XWayland's keymap, not the one the virtual keyboard sends.
    KeySynthesizer *keys = m_keys.get();
    if (m_x11Keys && target.client == FocusedTarget::Client::X11)
        keys = m_x11Keys.get();
    if (m_x11Keys && target.client == FocusedTarget::Client::Unknown) {
        // Either keyboard could reach the wrong kind of window with keys
        // that type something else: the clipboard reaches both.
        vlog(QStringLiteral("Output: Fenêtre X11 ou Wayland, on ne sait : texte collé plutôt "
                            "que tapé"));
        return startPaste(std::move(delivery));
    }
    const QString text = joined(delivery);
    if (keys) {
        // Decided before any key goes out: the whole text, or the paste.
        const QString beyond = keys->untypeable(text);
        if (!beyond.isEmpty()) {
            vlog(QStringLiteral("Output: Caractères hors disposition (%1) : texte collé")
                     .arg(readable(beyond)));
            // This flag makes `confirm` report `PastedOffLayout` rather than `Inserted`.
            delivery.pastedOffLayout = true;
            return startPaste(std::move(delivery));
        }
    }
    if (text != delivery.text)
        logLeadingSpace();
    // `typed` keeps any added leading space, so the later field check looks for exactly what was
    // sent.
    delivery.typed = text;
    m_current = std::move(delivery);
    m_step = Step::Typing;
    const quint64 generation = ++m_generation;
    KeysDone typed = [self = QPointer<TextOutputService>(this), generation](KeysResult result) {
        if (self && generation == self->m_generation && self->m_current &&
            self->m_step == Step::Typing)
            self->onTyped(result);
    };
    // With no keyboard, `Unavailable` goes through the same guarded callback and ends in the
    // failure branch of `onTyped`.
    if (!keys)
        return finishKeysLater(std::move(typed), KeysResult::Unavailable);
    keys->typeText(text, std::move(typed));
}

void TextOutputService::onTyped(KeysResult result)
{
    // Any result other than `Sent`, including `AwaitingConsent`, fails the typing, and the text is
    // not pasted instead.
    if (result != KeysResult::Sent) {
        Completion done = std::move(m_current->done);
        m_current.reset();
        vlog(QStringLiteral("Output: ERREUR frappe impossible — %1")
                 .arg(result == KeysResult::Refused ? QStringLiteral("clavier refusé par le bureau")
                                                    : QStringLiteral("aucun clavier utilisable")));
        finish(std::move(done), std::optional(typingFailure()));
        startNext();
        return;
    }
    latency::mark(latency::Step::KeySent);
    // Where the field could be read before, it is read again until it shows
    // the text.
    if (m_focusSource && m_current->target && m_current->target->field) {
        m_step = Step::ReadingTyped;
        readTyped(std::chrono::steady_clock::now() + m_timings.typedReadCeiling);
        return;
    }
    finishTyping(false);
}

void TextOutputService::readTyped(std::chrono::steady_clock::time_point deadline)
{
    const quint64 generation = m_generation;
    m_focusSource->ask([self = QPointer<TextOutputService>(this), generation,
                        deadline](const FocusedTarget &now) {
        if (!self || generation != self->m_generation || !self->m_current ||
            self->m_step != Step::ReadingTyped)
            return;
        const Delivery &delivery = *self->m_current;
        const FocusedTarget::Field &before = *delivery.target->field;
        const QString typed = asTyped(delivery.typed);
        // For example, with the caret at 10 before typing, "ab\r\n" counts as "ab\n", so the caret
        // must be at 13 and the text before it must end with "ab\n".
        const bool seen = now.field && now.field->caret == before.caret + characterCount(typed) &&
                          now.field->beforeCaret.endsWith(typed);
        // Reading stops on success, when the field is no longer readable, or at the deadline of
        // `typedReadCeiling` after the keys went out. Otherwise it asks again after
        // `kTypedReadInterval`.
        if (seen || !now.field || std::chrono::steady_clock::now() >= deadline)
            return self->finishTyping(seen);
        QTimer::singleShot(kTypedReadInterval, self.data(), [self, generation, deadline] {
            if (self && generation == self->m_generation && self->m_current &&
                self->m_step == Step::ReadingTyped)
                self->readTyped(deadline);
        });
    });
}

void TextOutputService::finishTyping(bool seen)
{
    const qsizetype characters = characterCount(m_current->typed);
    Completion done = std::move(m_current->done);
    // `m_last` keeps the window, the time and the line end, so the next text can decide on a
    // leading space.
    m_last = PreviousDelivery{m_current->target ? m_current->target->window : QString(),
                              std::chrono::steady_clock::now(), m_current->endsWithNewline};
    m_current.reset();
    if (seen) {
        vlog(QStringLiteral("Output: Texte tapé et lu dans le champ (%1 caractères)")
                 .arg(characters));
        finish(std::move(done), Delivered::Inserted);
    } else {
        vlog(QStringLiteral("Output: Texte tapé (%1 caractères)").arg(characters));
        finish(std::move(done), Delivered::Typed);
    }
    startNext();
}

void TextOutputService::onWaitElapsed()
{
    if (!m_current)
        return;
    // Once a read was seen, this timer elapsing means the target stopped reading and the clipboard
    // can be restored.
    if (m_step == Step::AwaitingRead) {
        confirm();
        return;
    }
    if (m_step != Step::BeforePaste)
        return;
    // Reads count from here: the keys may reach the target before their
    // back end answers.
    m_step = Step::Pasting;
    const quint64 generation = m_generation;
    simulatePaste([self = QPointer<TextOutputService>(this), generation](KeysResult result) {
        if (self && generation == self->m_generation && self->m_current &&
            self->m_step == Step::Pasting)
            self->onPasteSent(result);
    });
}

void TextOutputService::onPasteSent(KeysResult result)
{
    // The user has not answered the desktop's prompt, so the text stays in the clipboard and the
    // failure names the pending consent.
    if (result == KeysResult::AwaitingConsent) {
        notPasted(QStringLiteral("le bureau demande encore à l'utilisateur l'accès au clavier"),
                  consentPendingFailure());
        return;
    }
    if (result != KeysResult::Sent) {
        notPasted(!m_keys ? QStringLiteral("aucun moyen d'envoyer des touches")
                  : result == KeysResult::Refused
                      ? QStringLiteral("touches refusées par le bureau")
                      : QStringLiteral("touches de collage indisponibles"));
        return;
    }
    latency::mark(latency::Step::KeySent);
    m_step = Step::AwaitingRead;
    // A read already seen while the chord was going out goes straight to the grace wait; otherwise
    // the target has `readCeiling` to read.
    if (m_readSeen)
        m_wait.start(m_timings.readGrace);
    else
        m_ceiling.start(m_timings.readCeiling);
}

void TextOutputService::onRead(ClipboardAccess::ReadKind kind)
{
    if (!m_current)
        return;
    const bool text = kind == ClipboardAccess::ReadKind::Text;
    // Reads before the chord are never counted and are logged only once per paste.
    if (m_step == Step::BeforePaste) {
        // Clipboard managers read every new selection at once.
        if (text && !std::exchange(m_earlyReadLogged, true))
            vlog(QStringLiteral("Output: Lecture du presse-papier avant la touche — pas comptée"));
        return;
    }
    if (!m_readSeen) {
        if (!text)
            return; // asking which formats there are is not taking the text
        m_readSeen = true;
        m_firstReadAt = std::chrono::steady_clock::now();
        // During `Pasting` the read is only recorded, and `onPasteSent` starts the grace once the
        // keys are sent.
        if (m_step == Step::AwaitingRead) {
            m_ceiling.stop();
            m_wait.start(m_timings.readGrace);
        }
        return;
    }
    // A target still asking is still pasting: a browser checks the formats
    // again after taking the text, and drops the paste if the clipboard
    // changed in between. The old clipboard waits for it, up to the ceiling.
    if (m_step == Step::AwaitingRead && m_wait.isActive() &&
        std::chrono::steady_clock::now() - m_firstReadAt < m_timings.readCeiling)
        m_wait.start(m_timings.readGrace);
}

void TextOutputService::restoreSaved()
{
    // `std::exchange` empties the saved contents, so each is restored once; the primary selection
    // is restored only if it was replaced.
    m_clipboard->restore(std::exchange(m_saved, {}));
    if (std::exchange(m_primaryChanged, false))
        m_clipboard->restorePrimary(std::exchange(m_savedPrimary, {}));
}

void TextOutputService::confirm()
{
    restoreSaved();
    vlog(QStringLiteral("Output: Texte collé + presse-papier restauré"));
    m_last = PreviousDelivery{m_current->target ? m_current->target->window : QString(),
                              std::chrono::steady_clock::now(), m_current->endsWithNewline};
    Completion done = std::move(m_current->done);
    const Delivered delivered =
        m_current->pastedOffLayout ? Delivered::PastedOffLayout : Delivered::Inserted;
    m_current.reset();
    finish(std::move(done), delivered);
    startNext();
}

void TextOutputService::notPasted(const QString &why, std::optional<Failure> failure)
{
    if (!m_current)
        return;
    m_wait.stop();
    m_ceiling.stop();
    ++m_generation; // later reads of this text are the user's own pastes
    // Nothing was delivered, so no earlier delivery is kept for the next text's leading-space
    // check.
    m_last.reset();
    if (m_exiting) {
        // The text ends with this process: the clipboard as it was goes back.
        restoreSaved();
        vlog(QStringLiteral("Output: Pas collé — %1 ; presse-papier d'avant remis, Vesper se ferme")
                 .arg(why));
    } else {
        // Restoring now would take away the only copy of the text.
        m_saved = {};
        m_savedPrimary = {};
        m_primaryChanged = false;
        vlog(
            QStringLiteral("Output: Pas collé — %1 ; texte laissé dans le presse-papier").arg(why));
    }
    Completion done = std::move(m_current->done);
    m_current.reset();
    // Without an explicit failure, the failure names this paste's chord, for example a terminal's
    // Ctrl+Maj+V.
    finish(std::move(done),
           std::optional(failure ? std::move(*failure) : pasteFailure(m_style.chord)));
    startNext();
}

void TextOutputService::cancel()
{
    // Raising the generation makes every outstanding callback ignore the cancelled deliveries. The
    // saved clipboard is dropped without being restored, so the text stays in the clipboard.
    ++m_generation;
    m_wait.stop();
    m_ceiling.stop();
    m_saved = {};
    m_savedPrimary = {};
    m_primaryChanged = false;
    std::deque<Delivery> cancelled;
    cancelled.swap(m_pending);
    if (m_current) {
        // The current delivery is reported first, followed by the queued ones in order, each with
        // the cancellation failure.
        cancelled.push_front(std::move(*m_current));
        m_current.reset();
    }
    for (Delivery &delivery : cancelled)
        finish(std::move(delivery.done), std::optional(cancellationFailure()));
    endedIfIdle();
}

void TextOutputService::finishForExit(std::function<void()> ended)
{
    // Unlike `abandonForExit`, the current delivery runs to its end. `m_exiting` makes a failed
    // paste restore the old clipboard, and `ended` runs once nothing is current.
    m_exiting = true;
    m_exitEnded = std::move(ended);
    std::deque<Delivery> dropped;
    dropped.swap(m_pending);
    for (Delivery &delivery : dropped)
        finish(std::move(delivery.done), std::optional(pasteFailure()));
    endedIfIdle();
}

void TextOutputService::abandonForExit()
{
    m_exiting = true;
    // With something current, it is stopped at once and the old clipboard is restored even if the
    // target has not read the text yet.
    if (!m_current) {
        endedIfIdle();
        return;
    }
    ++m_generation;
    m_wait.stop();
    m_ceiling.stop();
    restoreSaved();
    vlog(QStringLiteral(
        "Output: Insertion abandonnée — presse-papier d'avant remis, Vesper se ferme"));
    Completion done = std::move(m_current->done);
    m_current.reset();
    finish(std::move(done), std::optional(pasteFailure()));
    endedIfIdle();
}

void TextOutputService::endedIfIdle()
{
    if (m_current || !m_exitEnded)
        return;
    // The callback is taken out, so it runs once, and only after `finishForExit` set it. It is
    // queued, so it never runs inside the caller's own call.
    QMetaObject::invokeMethod(this, std::exchange(m_exitEnded, {}), Qt::QueuedConnection);
}

void TextOutputService::finish(Completion done, Result result)
{
    // A delivery without a completion finishes silently.
    if (!done)
        return;
    // Reported from the event loop, never from inside the caller's own call.
    QMetaObject::invokeMethod(
        this, [done = std::move(done), result = std::move(result)] { done(result); },
        Qt::QueuedConnection);
}

void TextOutputService::simulatePaste(KeysDone done)
{
    // With no key back end, `onPasteSent` gets `Unavailable`, and `notPasted` logs that there is
    // no way to send keys.
    if (!m_keys) {
        finishKeysLater(std::move(done), KeysResult::Unavailable);
        return;
    }
    m_keys->sendPasteChord(m_style.chord, std::move(done));
}

PasteStyle TextOutputService::pasteStyle(const QString &app)
{
    const PasteStyle style = m_terminals.styleFor(app);
    // Only a terminal's chord is logged, with the primary selection added when it is used.
    if (style.chord != PasteChord::ControlV) {
        vlog(
            QStringLiteral("Output: Terminal au premier plan (%1) → %2%3")
                .arg(app, TerminalList::chordName(style.chord),
                     style.primarySelection ? QStringLiteral(" + sélection primaire") : QString()));
    }
    return style;
}

} // namespace vesper
