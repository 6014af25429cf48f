/*
 * Maps the enums to the raw strings the settings store keeps and back, gives the French messages
 * shown to the user and the case names used in logs, and builds and compares AppState values. Each
 * AppState kind reads only some fields, and m_text serves as the success text, the listening
 * notice and the error's paste chord. Equality and both descriptions therefore look only at the
 * fields of the kind in hand. formatFloat gives the float form that debugDescription prints.
 */
#include "core/appstate.h"

#include <charconv>

namespace vesper {

namespace {

// A linear search over every enumerator in `all`, comparing its raw string exactly and
// case-sensitively. A string that matches none gives nullopt, so an unknown stored value is
// reported rather than mapped to a default. A new enumerator needs both a rawValue case and an
// entry in the matching kAll array to be parsed.
template<typename Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<Enum, N> &all, const QString &raw)
{
    for (Enum value : all) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

} // namespace

QString rawValue(OutputMode mode)
{
    switch (mode) {
    case OutputMode::Auto:
        return QStringLiteral("auto");
    case OutputMode::PasteOnly:
        return QStringLiteral("pasteOnly");
    case OutputMode::Clipboard:
        return QStringLiteral("clipboard");
    case OutputMode::Type:
        return QStringLiteral("type");
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; the
    // empty string it returns matches no enumerator in fromRaw.
    return {};
}

QString rawValue(DictationMode mode)
{
    switch (mode) {
    case DictationMode::PushToTalk:
        return QStringLiteral("pushToTalk");
    case DictationMode::Toggle:
        return QStringLiteral("toggle");
    }
    return {};
}

QString rawValue(BlobStyle style)
{
    switch (style) {
    case BlobStyle::Organic:
        return QStringLiteral("organic");
    case BlobStyle::WaveBar:
        return QStringLiteral("waveBar");
    case BlobStyle::Ring:
        return QStringLiteral("ring");
    case BlobStyle::Minimal:
        return QStringLiteral("minimal");
    }
    return {};
}

std::optional<OutputMode> outputModeFromRaw(const QString &raw)
{
    return fromRaw(kAllOutputModes, raw);
}

std::optional<DictationMode> dictationModeFromRaw(const QString &raw)
{
    return fromRaw(kAllDictationModes, raw);
}

std::optional<BlobStyle> blobStyleFromRaw(const QString &raw)
{
    return fromRaw(kAllBlobStyles, raw);
}

QString errorMessage(VesperError error, const QString &pasteChord)
{
    switch (error) {
    case VesperError::MicPermissionDenied:
        return QStringLiteral("Microphone non autorisé");
    case VesperError::SpeechPermissionDenied:
        return QStringLiteral("Reconnaissance vocale non autorisée");
    case VesperError::KeyboardAccessMissing:
        return QStringLiteral("Accès au clavier indisponible");
    case VesperError::TranscriptionFailed:
        return QStringLiteral("Échec de la transcription");
    case VesperError::NoTextDetected:
        return QStringLiteral("Aucun texte détecté");
    case VesperError::ModelMissing:
        return QStringLiteral("Aucun modèle de transcription — voir Réglages");
    case VesperError::NotPasted:
        // Example: an empty chord gives "… (Ctrl+V)", while "Ctrl+Maj+V" is shown as given.
        return QStringLiteral("Pas collé — texte dans le presse-papier (%1)")
            .arg(pasteChord.isEmpty() ? QStringLiteral("Ctrl+V") : pasteChord);
    case VesperError::AwaitingKeyboardConsent:
        return QStringLiteral("Autorisez le contrôle du clavier — texte dans le presse-papier");
    case VesperError::NotTyped:
        return QStringLiteral("Pas tapé — texte gardé dans l'historique");
    }
    return {};
}

QString errorCaseName(VesperError error)
{
    switch (error) {
    case VesperError::MicPermissionDenied:
        return QStringLiteral("micPermissionDenied");
    case VesperError::SpeechPermissionDenied:
        return QStringLiteral("speechPermissionDenied");
    case VesperError::KeyboardAccessMissing:
        return QStringLiteral("keyboardAccessMissing");
    case VesperError::TranscriptionFailed:
        return QStringLiteral("transcriptionFailed");
    case VesperError::NoTextDetected:
        return QStringLiteral("noTextDetected");
    case VesperError::ModelMissing:
        return QStringLiteral("modelMissing");
    case VesperError::NotPasted:
        return QStringLiteral("notPasted");
    case VesperError::AwaitingKeyboardConsent:
        return QStringLiteral("awaitingKeyboardConsent");
    case VesperError::NotTyped:
        return QStringLiteral("notTyped");
    }
    return {};
}

// The notice is stored in m_text, which notice() returns. The amplitude is kept as given, with no
// clamping.
AppState AppState::listening(float amplitude, QString notice)
{
    AppState s(Kind::Listening);
    s.m_amplitude = amplitude;
    s.m_text = std::move(notice);
    return s;
}

AppState AppState::processing(bool modelLoading)
{
    AppState s(Kind::Processing);
    s.m_modelLoading = modelLoading;
    return s;
}

// The mode is stored only here; debugDescription prints its raw value for a success.
AppState AppState::success(QString text, OutputMode mode, Delivered delivered)
{
    AppState s(Kind::Success);
    s.m_text = std::move(text);
    s.m_mode = mode;
    s.m_delivered = delivered;
    return s;
}

QString deliveredWords(Delivered delivered)
{
    switch (delivered) {
    case Delivered::Inserted:
        return QStringLiteral("Inséré !");
    case Delivered::Typed:
        return QStringLiteral("Tapé !");
    case Delivered::PastedOffLayout:
        return QStringLiteral("Caractères hors disposition : texte collé");
    }
    return {};
}

// The chord goes into m_text, where pasteChord() reads it and description() passes it on to
// errorMessage().
AppState AppState::error(VesperError error, QString pasteChord)
{
    AppState s(Kind::Error);
    s.m_error = error;
    s.m_text = std::move(pasteChord);
    return s;
}

QString AppState::description() const
{
    switch (m_kind) {
    case Kind::Idle:
        return QStringLiteral("Prêt");
    case Kind::Listening:
        return QStringLiteral("J'écoute...");
    case Kind::Processing:
        return m_modelLoading ? QStringLiteral("Chargement du modèle...")
                              : QStringLiteral("Transcription...");
    case Kind::Success:
        return deliveredWords(m_delivered);
    case Kind::Error:
        return errorMessage(m_error, m_text);
    }
    return {};
}

QString AppState::debugDescription() const
{
    switch (m_kind) {
    case Kind::Idle:
        return QStringLiteral("idle");
    case Kind::Listening:
        return QStringLiteral("listening(amplitude: %1)").arg(formatFloat(m_amplitude));
    case Kind::Processing:
        return m_modelLoading ? QStringLiteral("processing(modelLoading)")
                              : QStringLiteral("processing");
    case Kind::Success: {
        // Backslashes are escaped first, so the ones added for quotes and line feeds are not
        // doubled. Example: say "hi" becomes say \"hi\".
        QString escaped = m_text;
        escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
            .replace(QLatin1Char('"'), QLatin1String("\\\""))
            .replace(QLatin1Char('\n'), QLatin1String("\\n"));
        // Inserted adds nothing, so a plain success reads success(text: "hi", mode:
        // OutputMode.auto).
        const QString delivered = m_delivered == Delivered::Typed ? QStringLiteral(", typed")
                                  : m_delivered == Delivered::PastedOffLayout
                                      ? QStringLiteral(", pastedOffLayout")
                                      : QString();
        return QStringLiteral("success(text: \"%1\", mode: OutputMode.%2%3)")
            .arg(escaped, rawValue(m_mode), delivered);
    }
    case Kind::Error:
        return QStringLiteral("error(VesperError.%1)").arg(errorCaseName(m_error));
    }
    return {};
}

// Only the fields the kind uses are compared, so unused fields never make two states differ.
// Listening compares amplitude with float ==, so any change in level counts as a new state.
bool operator==(const AppState &a, const AppState &b)
{
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case AppState::Kind::Idle:
        return true;
    case AppState::Kind::Processing:
        return a.m_modelLoading == b.m_modelLoading;
    case AppState::Kind::Listening:
        return a.m_amplitude == b.m_amplitude && a.m_text == b.m_text;
    case AppState::Kind::Success:
        return a.m_text == b.m_text && a.m_mode == b.m_mode && a.m_delivered == b.m_delivered;
    case AppState::Kind::Error:
        return a.m_error == b.m_error && a.m_text == b.m_text;
    }
    return false;
}

QString formatFloat(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    QString out = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    if (!out.contains(QLatin1Char('.')) && !out.contains(QLatin1Char('e')) &&
        !out.contains(QLatin1String("inf")) && !out.contains(QLatin1String("nan")))
        out += QLatin1String(".0");
    return out;
}

} // namespace vesper
