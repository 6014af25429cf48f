#pragma once

// Writes whisper.cpp model files (legacy ggml format) with generated weights,
// for tests and benchmarks: no real model is ever needed to exercise the
// transcription path.

#include <cstdint>
#include <string>

namespace vesper::modelgen {

/// What decoding a generated model yields, whatever the audio.
enum class Behaviour {
    /// Decodes to kTextTranscript, then end-of-text.
    Text,
    /// Decodes one empty token, then end-of-text: an empty transcript, at once.
    Silent,
    /// Decodes to kThanksTranscript, what Whisper tends to make of silence.
    Thanks,
    /// Plain random weights: decodes noise up to the token cap (slow, worst case).
    Random,
};

/// Hyper-parameters of a model (multilingual vocabulary, 80 mel bands).
struct Shape {
    int32_t state = 64;
    int32_t heads = 2;
    int32_t audioLayers = 1;
    int32_t textLayers = 1;
    int32_t audioCtx = 1500;
    int32_t textCtx = 448;
    int32_t vocab = 51865;
    int32_t mels = 80;

    /// About 8 MB: for tests.
    static Shape tiny() { return {}; }
    /// The dimensions of the real "small" model (about 488 MB): for benchmarks.
    static Shape small() { return {768, 12, 12, 12, 1500, 448, 51865, 80}; }
};

struct Spec {
    Shape shape = Shape::tiny();
    Behaviour behaviour = Behaviour::Text;
    uint64_t seed = 1;
    /// With Behaviour::Text: what the model says instead of kTextTranscript,
    /// one token per blank-separated word (at most state/2 - 2 words).
    std::string sentence;
};

/// The transcript a Behaviour::Text model produces, before trimming it
/// starts with a blank: " Bonjour à tous.".
inline constexpr const char *kTextTranscript = "Bonjour à tous.";
inline constexpr const char *kThanksTranscript = "Merci.";

/// Writes the model to `path` (through a temporary file renamed into place,
/// so a reader never sees a partial file). Returns false and sets `error`
/// on failure.
bool generateModel(const Spec &spec, const std::string &path, std::string *error = nullptr);

/// "text", "silent", "random", "thanks" → Behaviour; "tiny", "small" → Shape.
bool parseBehaviour(const std::string &name, Behaviour *out);
bool parseShape(const std::string &name, Shape *out);

/// Hyper-parameters of a Parakeet TDT model (file layout of the pinned
/// library's loader).
struct ParakeetShape {
    int32_t vocab = 32;
    int32_t audioCtx = 5000;
    int32_t state = 32;
    int32_t heads = 2;
    int32_t layers = 1;
    int32_t mels = 32;
    int32_t fft = 64;
    int32_t window = 48;
    int32_t subsampling = 8;
    int32_t subsamplingChannels = 8;
    int32_t convKernel = 3;
    int32_t predDim = 16;
    int32_t predLayers = 1;
    int32_t durations = 5;
    int32_t maxTokensPerFrame = 10;
    bool f16 = false;

    /// A few hundred kilobytes: for tests.
    static ParakeetShape tiny() { return {}; }
    /// A few kilobytes: a seed for the model file check's fuzzer.
    static ParakeetShape compact()
    {
        return {8, 16, 8, 2, 1, 8, 16, 16, 8, 2, 3, 8, 1, 2, 4, false};
    }
    /// The dimensions of Parakeet TDT 0.6B v3 in 16-bit floats (about 1.2 GB): for benchmarks.
    static ParakeetShape large()
    {
        return {8192, 5000, 1024, 8, 24, 128, 512, 400, 8, 256, 9, 640, 2, 5, 10, true};
    }
};

struct ParakeetSpec {
    ParakeetShape shape = ParakeetShape::tiny();
    /// Text: decodes kTextTranscript; Silent: nothing; Random: random decoder weights.
    Behaviour behaviour = Behaviour::Text;
    uint64_t seed = 1;
    /// With Behaviour::Text: what the model says instead, one piece per
    /// blank-separated word (at most predDim - 2 words).
    std::string sentence;
};

/// Writes a Parakeet model to `path`, as generateModel does for Whisper.
bool generateParakeetModel(const ParakeetSpec &spec, const std::string &path,
                           std::string *error = nullptr);
/// "parakeet" → tiny, "parakeet-0.6b" → large.
bool parseParakeetShape(const std::string &name, ParakeetShape *out);

} // namespace vesper::modelgen
