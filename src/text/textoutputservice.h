#pragma once

#include "core/services.h"
#include "text/clipboardaccess.h"
#include "text/contextdetectionservice.h"
#include "text/keysynthesizer.h"
#include "text/terminals.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace vesper {

/// Between writing the text to the clipboard and sending the paste key.
inline constexpr std::chrono::milliseconds kPasteDelay{50};
/// Between the paste key and putting the old clipboard back.
inline constexpr std::chrono::milliseconds kRestoreDelay{200};

/// The two waits of the paste path; tests pass shorter ones.
struct PasteTimings {
    std::chrono::milliseconds pasteDelay = kPasteDelay;
    std::chrono::milliseconds restoreDelay = kRestoreDelay;
};

/// Puts the dictated text into the focused application through the clipboard
/// and Ctrl+V (Ctrl+Shift+V in terminals; Shift+Insert and the primary
/// selection in xterm-style ones), then restores what the clipboard held. Lives on the GUI thread
/// (the clipboard may only be used there); both waits are timers.
class TextOutputService : public QObject, public TextOutputServiceProtocol
{
    Q_OBJECT

public:
    using Timings = PasteTimings;

    explicit TextOutputService(std::unique_ptr<KeySynthesizer> keys = makeXTestKeySynthesizer(),
                               Timings timings = {}, QObject *parent = nullptr);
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

    static Failure cancellationFailure();
    /// The paste key could not be sent: the text stays on the clipboard.
    static Failure pasteFailure();
    /// No key was sent because the desktop is still asking the user whether
    /// Vesper may use the keyboard: the text stays on the clipboard.
    static Failure consentPendingFailure();

    ContextDetectionService &contextService() { return *m_contextService; }

    /// Window classes of terminals beyond the built-in ones (the settings
    /// file's "terminals" list): they get Ctrl+Shift+V.
    void setExtraTerminals(const QStringList &classes) { m_terminals = TerminalList(classes); }

protected:
    virtual SavedClipboard saveClipboard();
    virtual void restoreClipboard(const SavedClipboard &saved);
    virtual void copyToClipboard(const QString &text);
    /// Sends the chord the focused application pastes with (see pasteStyle);
    /// `done` learns whether it went out (false: no back end, no key,
    /// refused by the desktop). Returns at once.
    virtual void simulatePaste(std::function<void(bool sent)> done);
    /// How the focused application pastes, asked of the key back end.
    virtual PasteStyle pasteStyle();

private:
    struct Delivery {
        QString text;
        OutputMode mode = OutputMode::Auto;
        Completion done;
    };
    enum class Step { BeforePaste, Pasting, BeforeRestore };

    void startNext();
    void onWaitElapsed();
    void onPasteSent(bool sent);
    void finish(Completion done, std::optional<Failure> failure);

    std::unique_ptr<ContextDetectionService> m_contextService;
    std::unique_ptr<KeySynthesizer> m_keys;
    std::unique_ptr<ClipboardAccess> m_clipboard;
    Timings m_timings;
    QTimer m_wait;
    std::deque<Delivery> m_pending;
    std::optional<Delivery> m_current;
    Step m_step = Step::BeforePaste;
    SavedClipboard m_saved;
    TerminalList m_terminals;
    PasteStyle m_style;
    bool m_primaryChanged = false;
    /// Counts cancellations: a paste answered after one is ignored.
    quint64 m_generation = 0;
    /// What the key back end answered for the paste under way.
    KeysResult m_keysResult = KeysResult::Sent;
    SavedClipboard m_savedPrimary;
};

} // namespace vesper
