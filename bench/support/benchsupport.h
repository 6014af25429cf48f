// What the benchmarks share: medians, the process's memory, a voiced-like
// tone, and one take through a speech provider timed from its end to its text.
#pragma once

#include <chrono>
#include <vector>

namespace vesper {
class SpeechProvider;
}

namespace vesper::bench {

/// The middle value of `values` (the mean of the two middle ones for an even
/// count); 0 when there are none.
double median(std::vector<double> values);

/// This process's proportional set size in MB (/proc/self/smaps_rollup); 0
/// when it cannot be read.
double ownPssMb();

/// The sample at `seconds` of a voiced-like tone (180 Hz, slowly swelling):
/// sound the voice detector keeps as speech.
float voicedSample(double seconds);

/// `seconds` of that tone at 16 kHz, mono.
std::vector<float> voicedSamples(double seconds);

/// How a take reaches the provider: `blockFrames` a block, one block each
/// `interval` on the event loop's timer (the capture's pace), or all at once
/// when `interval` is zero.
struct TakeFeed {
    int blockFrames = 1024;
    std::chrono::milliseconds interval{0};
};

/// One take of 16 kHz mono `samples` through `provider` (French), fed as
/// `feed` says: the seconds from its end (stopTranscription) to the final
/// result on this thread, or -1 when no result came within `limit`. Waits in
/// the event loop, as the application does: a polling loop would take a core
/// from the inference threads.
double endOfTakeToText(SpeechProvider &provider, const std::vector<float> &samples,
                       TakeFeed feed = {},
                       std::chrono::milliseconds limit = std::chrono::minutes(15));

} // namespace vesper::bench
