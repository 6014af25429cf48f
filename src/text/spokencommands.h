#pragma once

#include <QString>

#include <span>

namespace vesper {

/// What a spoken command puts in the text.
enum class SpokenCommandKind {
    Mark,          ///< a punctuation mark attached to the word before
    LineBreak,     ///< a line break
    Paragraph,     ///< an empty line
    MarkLineBreak, ///< a full stop, then a line break
    Open,          ///< an opening quotation mark or parenthesis
    Close,         ///< a closing one
};

struct SpokenCommand {
    const char *phrase; ///< as spoken, lower case; "'" also matches "’"
    SpokenCommandKind kind;
    const char *output; ///< the mark ("" for line breaks)
};

/// The commands of a language: French for "fr-…", English for "en-…", none
/// for the others.
std::span<const SpokenCommand> spokenCommandsFor(const QString &languageCode);

/// Rewrites the spoken commands of a cleaned transcript.
///
/// A command is its whole phrase between word boundaries, case-insensitive,
/// the longest first ("point à la ligne" before "à la ligne"). It is taken as
/// the word itself, and left as written, when
/// - the word before it is a determiner ("la virgule est mal placée", "un
///   retour à la ligne", "the period"), or
/// - the word after it is "de"/"du"/"des"/"d'" (French) or "of" (English)
///   ("à la ligne de départ", "a period of time"), or
/// - it is a mark or a closing sign with nothing before it to attach to (at
///   the start of the text or of a line).
/// Whisper's own punctuation beside a command gives way to it (no ",," or
/// ". ."); a mark sticks to the word before it (French puts a space before
/// "?", "!", ":", ";" and inside « »); no blank is left before a line break;
/// the letter after a sentence end or a line break is capitalised.
QString applySpokenCommands(const QString &text, const QString &languageCode);

} // namespace vesper
