#pragma once

#include <QString>

namespace vesper {

/// Words a seam may repeat: the end of one part said again at the start of
/// the next is looked for over at most this many words.
inline constexpr int kSeamWords = 4;

/// The text of a take so far followed by the text of its next part: one
/// space between them, and the words the next part starts with dropped when
/// they repeat the words the text so far ends with (compared without case
/// and punctuation). Either side may be empty.
QString joinTakeParts(const QString &sofar, const QString &next);

} // namespace vesper
