#pragma once

#include <QMetaType>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace vesper {

/// How a delivered text reaches the focused application: pasted through the
/// clipboard (Auto, PasteOnly), left on the clipboard, or typed key by key
/// without touching the clipboard (Type).
enum class OutputMode { Auto, PasteOnly, Clipboard, Type };

/// What a successful delivery saw: the text arriving in the target (a read of
/// the clipboard after the paste key, or the field read back after typing),
/// keys typed that nothing confirmed, or a text pasted instead of typed
/// because the layout lacks some of its characters (the paste was seen read).
enum class Delivered { Inserted, Typed, PastedOffLayout };

/// How the hotkey drives a session.
enum class DictationMode { PushToTalk, Toggle };

/// How the overlay draws its blob.
enum class BlobStyle { Organic, WaveBar, Ring, Minimal };

/// The errors of the dictation pipeline; their messages are shown to the user.
enum class VesperError {
    MicPermissionDenied,
    SpeechPermissionDenied,
    /// Neither the hotkey nor the paste can reach the keyboard here.
    KeyboardAccessMissing,
    TranscriptionFailed,
    NoTextDetected,
    /// No speech model is loaded: the user has to get one first.
    ModelMissing,
    /// The text was not seen arriving in the focused application; it is
    /// left on the clipboard for the user to paste (with the chord that
    /// application pastes with: Ctrl+V, Ctrl+Maj+V in terminals).
    NotPasted,
    /// Not pasted either, because the desktop is still asking the user
    /// whether Vesper may use the keyboard; the text is on the clipboard.
    AwaitingKeyboardConsent,
    /// Typing mode: the keys could not be sent; the clipboard was not
    /// touched, the history keeps the text.
    NotTyped,
};

// Raw values (what the settings store keeps) and exact, case-sensitive parsing.
QString rawValue(OutputMode mode);
QString rawValue(DictationMode mode);
QString rawValue(BlobStyle style);
std::optional<OutputMode> outputModeFromRaw(const QString &raw);
std::optional<DictationMode> dictationModeFromRaw(const QString &raw);
std::optional<BlobStyle> blobStyleFromRaw(const QString &raw);

inline constexpr std::array kAllOutputModes{OutputMode::Auto, OutputMode::PasteOnly,
                                            OutputMode::Clipboard, OutputMode::Type};
inline constexpr std::array kAllDictationModes{DictationMode::PushToTalk, DictationMode::Toggle};
inline constexpr std::array kAllBlobStyles{BlobStyle::Organic, BlobStyle::WaveBar, BlobStyle::Ring,
                                           BlobStyle::Minimal};

/// The user-facing French message of an error. `pasteChord` names the keys
/// that paste the text left on the clipboard ("Ctrl+Maj+V" in a terminal);
/// empty: Ctrl+V.
QString errorMessage(VesperError error, const QString &pasteChord = {});
/// What the user is told a successful delivery did: "Inséré !", "Tapé !" or
/// "Caractères hors disposition : texte collé".
QString deliveredWords(Delivered delivered);
/// The case name, e.g. "noTextDetected".
QString errorCaseName(VesperError error);

/// Carries a VesperError or a free text through failure paths (e.g. a failed start).
struct Failure {
    QString message;
    std::optional<VesperError> error;
    /// Not pasted: the keys that paste the text the user finds on the
    /// clipboard; empty: Ctrl+V.
    QString pasteChord = QString();

    static Failure of(VesperError e, QString chord = {})
    {
        QString message = errorMessage(e, chord);
        return {std::move(message), e, std::move(chord)};
    }
    static Failure text(QString m) { return {std::move(m), std::nullopt}; }
};

/// The session state published by the state machine.
class AppState
{
public:
    enum class Kind { Idle, Listening, Processing, Success, Error };

    AppState() = default;
    static AppState idle() { return AppState(Kind::Idle); }
    /// Listening; `notice` is what the user should know about the microphone
    /// in use (theirs absent, the default one records), shown meanwhile.
    static AppState listening(float amplitude, QString notice = {});
    /// Processing; `modelLoading` while the take waits for its model to load.
    static AppState processing(bool modelLoading = false);
    static AppState success(QString text, OutputMode mode,
                            Delivered delivered = Delivered::Inserted);
    /// An error; `pasteChord` as errorMessage() takes it.
    static AppState error(VesperError error, QString pasteChord = {});

    Kind kind() const { return m_kind; }
    bool isIdle() const { return m_kind == Kind::Idle; }
    bool isListening() const { return m_kind == Kind::Listening; }
    bool isProcessing() const { return m_kind == Kind::Processing; }
    bool isSuccess() const { return m_kind == Kind::Success; }
    bool isError() const { return m_kind == Kind::Error; }

    /// Listening: the latest microphone level (0…1).
    float amplitude() const { return m_amplitude; }
    /// Success: the delivered text and the mode used.
    const QString &text() const { return m_text; }
    /// Listening: the microphone notice, if any.
    const QString &notice() const { return m_text; }
    OutputMode mode() const { return m_mode; }
    /// Success: what the delivery saw.
    Delivered delivered() const { return m_delivered; }
    /// Processing: whether the take waits for its model to load.
    bool isModelLoading() const { return m_modelLoading; }
    /// Error: the error shown.
    VesperError errorValue() const { return m_error; }
    /// Error: the keys that paste the text left on the clipboard; empty: Ctrl+V.
    const QString &pasteChord() const { return m_text; }

    /// Display text: "Prêt", "J'écoute...", "Transcription..." ("Chargement du modèle..."
    /// while the model loads), "Inséré !" ("Tapé !" for keys nothing confirmed,
    /// "Caractères hors disposition : texte collé") or the error's message.
    QString description() const;
    /// Debugging form used in log lines, e.g. "listening(amplitude: 0.0)".
    QString debugDescription() const;

    friend bool operator==(const AppState &a, const AppState &b);

private:
    explicit AppState(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind = Kind::Idle;
    float m_amplitude = 0.0f;
    bool m_modelLoading = false;
    QString m_text;
    OutputMode m_mode = OutputMode::Auto;
    Delivered m_delivered = Delivered::Inserted;
    VesperError m_error = VesperError::TranscriptionFailed;
};

/// Shortest round-trip form of a float, always with a fractional part ("0.0", "0.25").
QString formatFloat(float value);

/// A transcriber's published result.
struct TranscriptionResult {
    QString text;
    bool isFinal = false;
    float confidence = 0.0f;
};

} // namespace vesper

Q_DECLARE_METATYPE(vesper::AppState)
