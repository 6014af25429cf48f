#pragma once
// Asks a focus source from a test and waits for its answer.
#include "output/focus/focusedapplicationsource.h"

#include <QTest>

#include <optional>

namespace vesper::test {

/// The source's answer; an empty target when it never answers.
inline FocusedTarget askFocus(FocusedApplicationSource &source, int waitMs = 5000)
{
    std::optional<FocusedTarget> answer;
    source.ask([&](const FocusedTarget &target) { answer = target; });
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, waitMs))
        return {};
    return *answer;
}

} // namespace vesper::test
