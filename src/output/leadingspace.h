#pragma once

#include "output/focus/focusedapplicationsource.h"

#include <QString>

#include <chrono>
#include <optional>

namespace vesper {

/// What the previous dictation delivered left behind.
struct PreviousDelivery {
    /// The window it went to; empty when unknown.
    QString window;
    std::chrono::steady_clock::time_point at;
    /// Its text ended a line.
    bool endedWithNewline = false;
};

/// Whether a dictation delivered into `target` starts with a space, so that
/// it does not glue to the text before it. The field's text before the caret
/// decides where the toolkit shows it: a space after anything but a space, a
/// line break or an opening bracket or quote, never at the start of the
/// field. Otherwise the previous dictation does, if it came within
/// `joinWindow` and did not end a line, into the same window (both named).
bool needsLeadingSpace(const FocusedTarget &target, const std::optional<PreviousDelivery> &previous,
                       std::chrono::steady_clock::time_point now,
                       std::chrono::milliseconds joinWindow);

} // namespace vesper
