/*
 * Decides whether delivered text needs a leading space: the text before the caret decides when the
 * field is known, and otherwise the previous delivery to the same window decides.
 */
#include "output/leadingspace.h"

namespace vesper {

bool needsLeadingSpace(const FocusedTarget &target, const std::optional<PreviousDelivery> &previous,
                       std::chrono::steady_clock::time_point now,
                       std::chrono::milliseconds joinWindow)
{
    if (target.field) {
        const QString &before = target.field->beforeCaret;
        if (before.isEmpty())
            return false;
        // "word" gives true and "(" gives false, as do a trailing space and a line or paragraph
        // separator.
        const QChar last = before.back();
        if (last.isSpace() || last.category() == QChar::Separator_Line ||
            last.category() == QChar::Separator_Paragraph)
            return false;
        const QChar::Category category = last.category();
        return category != QChar::Punctuation_Open && category != QChar::Punctuation_InitialQuote;
    }
    // A previous delivery that is absent, ended with a newline, or came longer ago than joinWindow
    // gives no space.
    if (!previous || previous->endedWithNewline || now - previous->at > joinWindow)
        return false;
    // A window nobody named may be another one: no space rather than a stray one.
    return !target.window.isEmpty() && target.window == previous->window;
}

} // namespace vesper
