#pragma once

#include "core/services.h"
#include "output/clipboardaccess.h"
#include "output/focus/focusedapplicationsource.h"
#include "output/keysynthesizer.h"
#include "output/leadingspace.h"
#include "output/terminals.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vesper {

/// Between writing the text to the clipboard and sending the paste key.
inline constexpr std::chrono::milliseconds kPasteDelay{50};
/// After the target's first read of the text, before the old clipboard goes
/// back: a target may read several formats one after another. Each further
/// request of the target starts it again (up to the read ceiling).
inline constexpr std::chrono::milliseconds kReadGrace{150};
/// How long after the paste key the target may take to read the text. No
/// read by then: the text is reported not pasted and left on the clipboard.
inline constexpr std::chrono::milliseconds kReadCeiling{1500};
/// A dictation delivered into the window the previous one went to within
/// this time starts with a space when the field's text cannot be read.
inline constexpr std::chrono::milliseconds kJoinWindow{std::chrono::minutes(5)};
/// After typed keys went out, how long the focused field may take to show
/// them (read back through the accessibility bus) before the typing is told
/// as keys sent that nothing confirmed.
inline constexpr std::chrono::milliseconds kTypedReadCeiling{1000};
/// Between two reads of the field while waiting for typed text.
inline constexpr std::chrono::milliseconds kTypedReadInterval{100};

/// The waits of the paste path; tests pass shorter ones.
struct PasteTimings {
    std::chrono::milliseconds pasteDelay = kPasteDelay;
    std::chrono::milliseconds readGrace = kReadGrace;
    std::chrono::milliseconds readCeiling = kReadCeiling;
    std::chrono::milliseconds joinWindow = kJoinWindow;
    std::chrono::milliseconds typedReadCeiling = kTypedReadCeiling;
};

/// Puts the dictated text into the focused application through the clipboard
/// and Ctrl+V (Ctrl+Shift+V in terminals; Shift+Insert and the primary
/// selection in xterm-style ones). The text is served by this process, and
/// only the target's read of it after the paste key proves the paste: the old
/// clipboard then goes back and the delivery succeeds. Without a read by the
/// ceiling, or without a key sent, the delivery ends with pasteFailure() and
/// the text stays on the clipboard (the old contents are given up).
///
/// The typing mode types the text key by key instead, through the keys that
/// reach the focused window (XTest on XWayland for an X client of a Wayland
/// desktop); a text the keys cannot type whole (characters beyond the
/// layout) is pasted instead, before any key is sent. Typed text read back
/// from the field is Inserted; keys that went out unconfirmed are Typed.
/// Lives on the GUI thread (the clipboard may only be used there); every
/// wait is a timer.
class TextOutputService : public QObject, public TextOutputServiceProtocol
{
    Q_OBJECT

public:
    using Timings = PasteTimings;

    explicit TextOutputService(std::unique_ptr<KeySynthesizer> keys, Timings timings = {},
                               QObject *parent = nullptr);
    /// With the back ends chosen for the session; a null clipboard means the
    /// toolkit's.
    TextOutputService(std::unique_ptr<KeySynthesizer> keys,
                      std::unique_ptr<ClipboardAccess> clipboard, Timings timings = {},
                      QObject *parent = nullptr);
    ~TextOutputService() override;

    /// Trims the text; nothing happens for a blank one. Deliveries requested
    /// while one is under way run after it, so each one saves the clipboard
    /// as the user left it.
    void insertText(const QString &text, OutputMode mode, Completion done) override;

    /// Ends the delivery under way (and those waiting) at once with
    /// cancellationFailure(): the text stays on the clipboard, no paste is
    /// sent if the first wait had not elapsed, and nothing is restored.
    void cancel();
    bool isBusy() const { return m_current.has_value(); }

    /// The application is ending. The delivery under way runs to its end as
    /// any other (the paste key sent, the target's read awaited up to the
    /// ceiling, the old clipboard put back after the read), except that a
    /// text the target did not read gives way to the clipboard as it was: it
    /// would end with this process. It then ends with pasteFailure(), and so
    /// do the deliveries waiting and any asked for from now on, untouched:
    /// their words are the caller's to keep. `ended` runs from the event
    /// loop once none is under way, after the last completion.
    void finishForExit(std::function<void()> ended);
    /// The application ends now: the delivery under way ends with
    /// pasteFailure() and the clipboard as it was goes back at once.
    void abandonForExit();

    static Failure cancellationFailure();
    /// The text was not seen arriving (no key sent, or no read by the
    /// ceiling): it stays on the clipboard, for the user to paste with the
    /// focused application's `chord` (named in the message but for Ctrl+V).
    static Failure pasteFailure(PasteChord chord = PasteChord::ControlV);
    /// Typing mode: the keys could not be sent; the clipboard was not touched.
    static Failure typingFailure();
    /// No key was sent because the desktop is still asking the user whether
    /// Vesper may use the keyboard: the text stays on the clipboard.
    static Failure consentPendingFailure();

    /// Window classes of terminals beyond the built-in ones (the settings
    /// file's "terminals" list): they get Ctrl+Shift+V.
    void setExtraTerminals(const QStringList &classes) { m_terminals = TerminalList(classes); }

    /// Where the focused window is learnt, and its field's text before the
    /// caret: asked before each paste or typing (the chord for terminals, the
    /// leading space, which keys reach the window) and again after a typing
    /// to see it arrive. Null: nothing is known of the focus.
    void setFocusSource(std::unique_ptr<FocusedApplicationSource> source)
    {
        m_focusSource = std::move(source);
    }
    /// The keys that reach X clients of a Wayland desktop (XTest on its
    /// XWayland display), for typing into a window the focus source names
    /// as one. Null: the main keys type everywhere.
    void setX11Keys(std::unique_ptr<KeySynthesizer> keys) { m_x11Keys = std::move(keys); }

private:
    struct Delivery {
        QString text;
        OutputMode mode = OutputMode::Auto;
        Completion done;
        bool endsWithNewline = false;
        /// Asked of the focus source before the delivery starts.
        std::optional<FocusedTarget> target;
        /// Typing mode: pasted instead, because the layout lacks characters.
        bool pastedOffLayout = false;
        /// Typing: what was typed (with its leading space), and where.
        QString typed;
    };
    enum class Step { AskingFocus, BeforePaste, Pasting, AwaitingRead, Typing, ReadingTyped };

    void startNext();
    void startPaste(Delivery delivery);
    /// Typing mode: the text goes key by key; the clipboard is left alone.
    void startTyping(Delivery delivery);
    /// Asks the focus source, then starts the delivery again with its answer.
    void askFocus(Delivery delivery);
    void onTyped(KeysResult result);
    /// Reads the field again until it shows the typed text, or the ceiling.
    void readTyped(std::chrono::steady_clock::time_point deadline);
    void finishTyping(bool seen);
    void onWaitElapsed();
    void onPasteSent(KeysResult result);
    void onRead(ClipboardAccess::ReadKind kind);
    void confirm();
    /// Puts back the clipboard (and primary selection) saved for the paste.
    void restoreSaved();
    /// Exiting with nothing under way: `ended` runs from the event loop.
    void endedIfIdle();
    /// Without `failure`: pasteFailure() with the chord of the paste under way.
    void notPasted(const QString &why, std::optional<Failure> failure = std::nullopt);
    void finish(Completion done, Result result);
    /// The text with a leading space where it would glue to the text before.
    QString joined(const Delivery &delivery) const;
    /// Sends the chord the focused application pastes with.
    void simulatePaste(KeysDone done);
    PasteStyle pasteStyle(const QString &app);

    std::unique_ptr<KeySynthesizer> m_keys;
    std::unique_ptr<ClipboardAccess> m_clipboard;
    Timings m_timings;
    /// The paste delay, then the grace after the first read.
    QTimer m_wait;
    QTimer m_ceiling;
    std::deque<Delivery> m_pending;
    std::optional<Delivery> m_current;
    Step m_step = Step::BeforePaste;
    SavedClipboard m_saved;
    TerminalList m_terminals;
    std::unique_ptr<FocusedApplicationSource> m_focusSource;
    PasteStyle m_style;
    bool m_primaryChanged = false;
    bool m_readSeen = false;
    std::chrono::steady_clock::time_point m_firstReadAt;
    bool m_earlyReadLogged = false;
    /// Counts deliveries and cancellations: an answer for an older one is ignored.
    quint64 m_generation = 0;
    SavedClipboard m_savedPrimary;
    std::optional<PreviousDelivery> m_last;
    std::unique_ptr<KeySynthesizer> m_x11Keys;
    /// finishForExit() was called: nothing new starts, no saved clipboard is given up.
    bool m_exiting = false;
    std::function<void()> m_exitEnded;
};

} // namespace vesper
