#include "core/latencytrace.h"

#include "core/vesperlogger.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vesper::latency {

namespace {

constexpr int kSteps = static_cast<int>(Step::Count);
constexpr std::array<const char *, kSteps> kNames{
    "release_seen",      "capture_stopped",   "last_block_converted",
    "inference_started", "inference_done",    "result_main_thread",
    "cleanup_done",      "clipboard_written", "key_sent",
};

std::array<std::atomic<std::int64_t>, kSteps> g_marks{};

std::int64_t monotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

} // namespace

bool enabled()
{
    static const bool on = [] {
        const char *value = std::getenv("VESPER_LATENCY_TRACE");
        return value && std::strcmp(value, "1") == 0;
    }();
    return on;
}

void mark(Step step)
{
    if (!enabled())
        return;
    const auto index = static_cast<std::size_t>(step);
    if (step == Step::ReleaseSeen) {
        for (auto &m : g_marks)
            m.store(0, std::memory_order_relaxed);
    }
    g_marks[index].store(monotonicNs(), std::memory_order_relaxed);
}

void flush()
{
    if (!enabled())
        return;
    QString line = QStringLiteral("Latence:");
    for (std::size_t i = 0; i < g_marks.size(); ++i) {
        const std::int64_t at = g_marks[i].exchange(0, std::memory_order_relaxed);
        if (at != 0)
            line += QStringLiteral(" %1=%2").arg(QLatin1String(kNames[i])).arg(at);
    }
    vlog(line);
}

} // namespace vesper::latency
