// Parakeet TDT model files with generated weights, in the layout the pinned
// library's loader reads: header, mel filters, window, durations,
// vocabulary, then the tensor records.
#include "genwriter.h"
#include "modelgen.h"

#include <cmath>
#include <map>
#include <numbers>

namespace vesper::modelgen {

namespace {

using namespace writer;

// Vocabulary ids of the pieces the text model decodes.
constexpr int32_t kPieceBonjour = 3;
// writeVocabulary puts <unk>, <s> and </s> at ids 0–2. The default pieces therefore take ids 3–6
// and fillers start at 7; a given sentence's words take ids from 3 instead.
constexpr int32_t kPieceA = 4;
constexpr int32_t kPieceTous = 5;
constexpr int32_t kPieceFullStop = 6;
constexpr int32_t kFirstFiller = 7;
// The logit of the next piece: clear enough to win every step.
constexpr float kNextLogit = 30.0f;
// Gates of the prediction network's LSTM held open or shut.
constexpr float kGateSaturation = 20.0f;
// Gain of the cell input, so a one-hot embedding stays one-hot and strong.
constexpr float kCellGain = 3.0f;

// Formats the layer index into the pattern with snprintf into 160 bytes, so longer names are cut.
std::string layerName(const char *pattern, int layer)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, pattern, layer);
    return buffer;
}

/// The words of `sentence` split at blanks.
std::vector<std::string> splitWords(const std::string &sentence)
{
    // Works like the Whisper splitter but adds no leading blank, because writeVocabulary adds
    // SentencePiece's word-start mark itself. "a  b" gives "a" and "b"; an empty sentence gives no
    // words.
    std::vector<std::string> words;
    std::string word;
    for (char c : sentence + ' ') {
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// Entries are written in id order, so each entry's position is its id, and exactly vocab entries
// come out on either path. For the tiny vocab of 32, the default path writes 3 specials, 4 pieces
// and fillers 7–31. The blank is not an entry; the code uses id vocab for it.
void writeVocabulary(Writer &out, int32_t vocab, const std::vector<std::string> &sentence)
{
    out.put<int32_t>(vocab);
    auto piece = [&out](const std::string &text) {
        out.put<uint32_t>(static_cast<uint32_t>(text.size()));
        out.write(text.data(), text.size());
    };
    const std::string space = "\xE2\x96\x81"; // SentencePiece's word start "▁"
    piece("<unk>");
    piece("<s>");
    piece("</s>");
    // A sentence replaces all four default pieces, the full stop included. Its words run from id
    // 3, and fillers start right after them.
    if (!sentence.empty()) {
        // The sentence's words from kPieceBonjour on.
        for (const std::string &word : sentence)
            piece(space + word);
        for (int32_t id = kPieceBonjour + static_cast<int32_t>(sentence.size()); id < vocab; ++id)
            piece(space + "w" + std::to_string(id));
        return;
    }
    piece(space + "Bonjour");
    piece(space + "\xC3\xA0"); // "à"
    piece(space + "tous");
    piece(".");
    for (int32_t id = kFirstFiller; id < vocab; ++id)
        piece(space + "w" + std::to_string(id));
}

// Writes one encoder layer with random matrices and identity norms. Only the large matrices follow
// the shape's f16 flag; norms, the depthwise kernel and the batch-norm values are written with
// false.
void writeEncoderLayer(Writer &out, Random &random, const ParakeetShape &s, int layer)
{
    const int32_t n = s.state;
    const bool f16 = s.f16;
    const float sigma = 0.5f / std::sqrt(static_cast<float>(n));
    const float sigmaWide = 0.5f / std::sqrt(static_cast<float>(4 * n));
    auto name = [layer](const char *suffix) {
        return layerName((std::string("encoder.layers.%d.") + suffix).c_str(), layer);
    };
    auto norm = [&](const char *base) {
        out.tensor(name((std::string(base) + ".weight").c_str()), {n}, false, constant(1.0f));
        out.tensor(name((std::string(base) + ".bias").c_str()), {n}, false, constant(0.0f));
    };
    norm("norm_feed_forward1");
    out.tensor(name("feed_forward1.linear1.weight"), {n, 4 * n}, f16, uniform(random, sigma));
    out.tensor(name("feed_forward1.linear2.weight"), {4 * n, n}, f16, uniform(random, sigmaWide));
    norm("norm_conv");
    out.tensor(name("conv.pointwise_conv1.weight"), {n, 2 * n}, f16, uniform(random, sigma));
    out.tensor(name("conv.depthwise_conv.weight"), {s.convKernel, n}, false,
               uniform(random, 0.5f / std::sqrt(static_cast<float>(s.convKernel))));
    // With mean 0, variance 1, weight 1 and bias 0, the batch norm leaves values as they are, up
    // to its epsilon.
    out.tensor(name("conv.batch_norm.weight"), {n}, false, constant(1.0f));
    out.tensor(name("conv.batch_norm.bias"), {n}, false, constant(0.0f));
    out.tensor(name("conv.batch_norm.running_mean"), {n}, false, constant(0.0f));
    out.tensor(name("conv.batch_norm.running_var"), {n}, false, constant(1.0f));
    out.tensor(name("conv.batch_norm.num_batches_tracked"), {1}, false, constant(0.0f));
    out.tensor(name("conv.pointwise_conv2.weight"), {n, n}, f16, uniform(random, sigma));
    norm("norm_self_att");
    // One row of n/heads values per head: 16 × 2 for the tiny shape.
    out.tensor(name("self_attn.pos_bias_u"), {n / s.heads, s.heads}, false, uniform(random, 0.02f));
    out.tensor(name("self_attn.pos_bias_v"), {n / s.heads, s.heads}, false, uniform(random, 0.02f));
    for (const char *projection : {"linear_q", "linear_k", "linear_v", "linear_out", "linear_pos"})
        out.tensor(name((std::string("self_attn.") + projection + ".weight").c_str()), {n, n}, f16,
                   uniform(random, sigma));
    norm("norm_feed_forward2");
    out.tensor(name("feed_forward2.linear1.weight"), {n, 4 * n}, f16, uniform(random, sigma));
    out.tensor(name("feed_forward2.linear2.weight"), {4 * n, n}, f16, uniform(random, sigmaWide));
    norm("norm_out");
}

// Writes the fixed sections in order: 15 header counts, filters, window, durations and vocabulary,
// then the tensors. It returns out.ok() once at the end.
bool writeParakeet(std::FILE *file, const ParakeetSpec &spec)
{
    const ParakeetShape &s = spec.shape;
    Random random(spec.seed);
    Writer out(file);

    out.put<uint32_t>(GGML_FILE_MAGIC);
    for (int32_t v : {s.vocab, s.audioCtx, s.state, s.heads, s.layers, s.mels,
                      int32_t{s.f16 ? 1 : 0}, s.fft, s.subsampling, s.subsamplingChannels,
                      s.convKernel, s.predDim, s.predLayers, s.durations, s.maxTokensPerFrame})
        out.put<int32_t>(v);

    // Mel filter bank: small positive values; a Hann window.
    const int32_t bins = s.fft / 2 + 1;
    // fft/2 + 1 bins gives 33 for the tiny fft of 64 and 257 for 512.
    out.put<int32_t>(s.mels);
    out.put<int32_t>(bins);
    for (int32_t i = 0; i < s.mels * bins; ++i)
        out.put<float>(0.01f + 0.01f * random.next());
    // A periodic Hann window, dividing by window rather than window − 1. For 48 samples, w[0] = 0
    // and w[24] = 1. generateParakeetModel requires window ≤ fft.
    out.put<int32_t>(s.window);
    for (int32_t i = 0; i < s.window; ++i)
        out.put<float>(static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / static_cast<double>(s.window))));
    // Duration values run 0 … durations − 1, which is 0 to 4 for the tiny shape.
    for (int32_t d = 0; d < s.durations; ++d)
        out.put<uint32_t>(static_cast<uint32_t>(d));
    const std::vector<std::string> words = splitWords(spec.sentence);
    writeVocabulary(out, s.vocab, words);

    // Encoder: random throughout (its cost is what matters, not its output).
    const int32_t n = s.state;
    const int32_t c = s.subsamplingChannels;
    // Features left after subsampling the mel axis: 32/8 × 8 = 32 for the tiny shape.
    // generateParakeetModel requires mels to be divisible by subsampling, so the division is
    // exact.
    const int32_t preFeatures = (s.mels / s.subsampling) * c;
    out.tensor("encoder.pre_encode.out.weight", {preFeatures, n}, s.f16,
               uniform(random, 0.5f / std::sqrt(static_cast<float>(preFeatures))));
    out.tensor("encoder.pre_encode.out.bias", {n}, false, constant(0.0f));
    // Convs 3 and 6 are 1×1 across c channels; 0, 2 and 5 are 3×3 with one input channel. Each
    // conv gets a zero bias of c values.
    for (const char *conv : {"0", "2", "3", "5", "6"}) {
        const bool pointwise = conv[0] == '3' || conv[0] == '6';
        const std::vector<int32_t> dims =
            pointwise ? std::vector<int32_t>{1, 1, c, c} : std::vector<int32_t>{3, 3, 1, c};
        const float sigma = pointwise ? 0.5f / std::sqrt(static_cast<float>(c)) : 0.3f;
        out.tensor(std::string("encoder.pre_encode.conv.") + conv + ".weight", dims, false,
                   uniform(random, sigma));
        out.tensor(std::string("encoder.pre_encode.conv.") + conv + ".bias", {1, 1, c, 1}, false,
                   constant(0.0f));
    }
    for (int layer = 0; layer < s.layers; ++layer)
        writeEncoderLayer(out, random, s, layer);

    // Prediction and joint networks. For Text and Silent the joint ignores
    // the audio and maps the last piece to the next one: each piece's
    // embedding is a unit axis, the LSTM passes it through (input and output
    // gates open, forget gate shut), and the joint's output layer sends axis
    // k to the logit of the piece after k.
    const int32_t d = s.predDim;
    // The blank is one past the last vocabulary id. The joint's outputs are the vocab pieces, the
    // blank, then the durations: 32 + 1 + 5 = 38 for the tiny shape.
    const int32_t blank = s.vocab;
    const int32_t jointOut = s.vocab + s.durations + 1;
    const bool randomDecoder = spec.behaviour == Behaviour::Random;
    // The default Text chain is blank, 3, 4, 5, 6, blank. Silent and Thanks both get blank, blank,
    // so blank leads only to blank and no piece is emitted.
    std::vector<int32_t> chain =
        spec.behaviour == Behaviour::Text
            ? std::vector<int32_t>{blank, kPieceBonjour, kPieceA, kPieceTous, kPieceFullStop, blank}
            : std::vector<int32_t>{blank, blank};
    if (spec.behaviour == Behaviour::Text && !words.empty()) {
        chain = {blank};
        for (std::size_t i = 0; i < words.size(); ++i)
            chain.push_back(kPieceBonjour + static_cast<int32_t>(i));
        chain.push_back(blank);
    }
    // emplace keeps a piece's first axis, so the closing blank reuses axis 0. The default chain
    // gives blank axis 0 and pieces 3–6 axes 1–4.
    std::map<int32_t, int32_t> axis; // piece → its embedding axis
    for (int32_t piece : chain)
        axis.emplace(piece, static_cast<int32_t>(axis.size()));
    std::map<int32_t, int32_t> next; // axis → the piece that follows
    // For the default chain, next maps 0→3, 1→4, 2→5, 3→6 and 4→blank. The final blank has no
    // successor, so it never overwrites axis 0's link.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        next[axis.at(chain[i])] = chain[i + 1];
    const float sigmaD = 0.5f / std::sqrt(static_cast<float>(d));

    if (randomDecoder) {
        out.tensor("decoder.prediction.embed.weight", {d, s.vocab + 1}, s.f16,
                   uniform(random, 1.0f));
    } else {
        // row is read as a piece id (blank included) and col as an axis. Chain pieces embed
        // one-hot; every other piece embeds as zero.
        out.tensor("decoder.prediction.embed.weight", {d, s.vocab + 1}, s.f16,
                   matrix(static_cast<std::size_t>(d), [&axis](std::size_t row, std::size_t col) {
                       const auto it = axis.find(static_cast<int32_t>(row));
                       return it != axis.end() && col == static_cast<std::size_t>(it->second)
                                  ? 1.0f
                                  : 0.0f;
                   }));
    }
    // Gates packed as [input, forget, output, cell].
    for (int layer = 0; layer < s.predLayers; ++layer) {
        const std::string base = "decoder.prediction.dec_rnn.lstm.";
        if (randomDecoder) {
            out.tensor(layerName((base + "weight_ih_l%d").c_str(), layer), {d, 4 * d}, s.f16,
                       uniform(random, sigmaD));
            out.tensor(layerName((base + "weight_hh_l%d").c_str(), layer), {d, 4 * d}, s.f16,
                       uniform(random, sigmaD));
            out.tensor(layerName((base + "bias_h_l%d").c_str(), layer), {4 * d}, false,
                       constant(0.0f));
            continue;
        }
        // Only the cell block, rows 3d to 4d, sees the input, as kCellGain times the same axis.
        out.tensor(layerName((base + "weight_ih_l%d").c_str(), layer), {d, 4 * d}, s.f16,
                   matrix(static_cast<std::size_t>(d), [d](std::size_t row, std::size_t col) {
                       return row >= static_cast<std::size_t>(3 * d) &&
                                      row - static_cast<std::size_t>(3 * d) == col
                                  ? kCellGain
                                  : 0.0f;
                   }));
        // With no recurrent weights, each step depends on the last piece alone.
        out.tensor(layerName((base + "weight_hh_l%d").c_str(), layer), {d, 4 * d}, s.f16,
                   constant(0.0f));
        // Biases of ±20 saturate the sigmoids: input and output gates ≈ 1, forget ≈ 0, cell bias
        // 0. An axis then comes out as tanh(tanh(3)) ≈ tanh(0.995) ≈ 0.76; passing through a
        // second layer gives about 0.75.
        out.tensor(layerName((base + "bias_h_l%d").c_str(), layer), {4 * d}, false,
                   [d](float *dst, std::size_t begin, std::size_t count) {
                       for (std::size_t i = 0; i < count; ++i) {
                           // begin is the chunk's offset within the 4d vector, so dividing the
                           // element index by d gives its gate.
                           const auto gate =
                               static_cast<int32_t>((begin + i) / static_cast<std::size_t>(d));
                           dst[i] = gate == 0 || gate == 2 ? kGateSaturation
                                    : gate == 1            ? -kGateSaturation
                                                           : 0.0f;
                       }
                   });
    }
    // The prediction side is an identity projection and the encoder side below is zero, so the
    // joint sees the prediction output and never the audio.
    out.tensor("joint.pred.weight", {d, d}, s.f16,
               randomDecoder
                   ? uniform(random, sigmaD)
                   : matrix(static_cast<std::size_t>(d), [](std::size_t row, std::size_t col) {
                         return row == col ? 1.0f : 0.0f;
                     }));
    out.tensor("joint.pred.bias", {d}, false, constant(0.0f));
    out.tensor("joint.enc.weight", {n, d}, s.f16,
               randomDecoder ? uniform(random, 0.5f / std::sqrt(static_cast<float>(n)))
                             : constant(0.0f));
    out.tensor("joint.enc.bias", {d}, false, constant(0.0f));
    if (randomDecoder) {
        out.tensor("joint.joint_net.2.weight", {d, jointOut}, s.f16, uniform(random, sigmaD));
        out.tensor("joint.joint_net.2.bias", {jointOut}, false, constant(0.0f));
    } else {
        // A unit axis leaves the two LSTM squashings at about 0.76.
        const float gain = kNextLogit / 0.76f;
        // The gain is 30/0.76 ≈ 39.5. row is read as a joint output and col as an axis, and axis k
        // feeds only the output of the piece after k. After piece 4 (axis 2), piece 5 scores about
        // 39.5 × 0.76 ≈ 30, and every other output stays at 0.
        out.tensor(
            "joint.joint_net.2.weight", {d, jointOut}, s.f16,
            matrix(static_cast<std::size_t>(d), [&next, gain](std::size_t row, std::size_t col) {
                const auto it = next.find(static_cast<int32_t>(col));
                return it != next.end() && static_cast<std::size_t>(it->second) == row ? gain
                                                                                       : 0.0f;
            }));
        // The first duration (0: stay on the frame) wins; a blank then moves on by one frame.
        out.tensor("joint.joint_net.2.bias", {jointOut}, false,
                   [blank](float *dst, std::size_t begin, std::size_t count) {
                       // Index blank + 1 is the first duration output (33 in the tiny shape). A
                       // bias of 5 over the others' 0 makes it win.
                       for (std::size_t i = 0; i < count; ++i)
                           dst[i] = begin + i == static_cast<std::size_t>(blank) + 1 ? 5.0f : 0.0f;
                   });
    }
    return out.ok();
}

} // namespace

// Checks the spec before writing. The sentence must leave two spare axes in predDim and three
// specials in vocab; tiny's predDim of 16 allows 14 words. The shape must hold the fixed pieces,
// let heads divide state and subsampling divide mels, and keep predDim ≥ 8. It must also have one
// or two prediction layers, at least one duration, and a window no wider than fft.
bool generateParakeetModel(const ParakeetSpec &spec, const std::string &path, std::string *error)
{
    const ParakeetShape &s = spec.shape;
    const std::size_t words = splitWords(spec.sentence).size();
    if (words + 2 > static_cast<std::size_t>(s.predDim) ||
        words + 3 > static_cast<std::size_t>(s.vocab)) {
        if (error)
            *error = "sentence too long for the model shape";
        return false;
    }
    if (s.vocab <= kFirstFiller || s.state <= 0 || s.heads <= 0 || s.state % s.heads != 0 ||
        s.layers <= 0 || s.mels <= 0 || s.mels % s.subsampling != 0 || s.predDim < 8 ||
        s.predLayers < 1 || s.predLayers > 2 || s.durations < 1 || s.window > s.fft) {
        if (error)
            *error = "unsupported model shape";
        return false;
    }
    return writeAtomically(
        path, [&spec](std::FILE *file) { return writeParakeet(file, spec); }, error);
}

// Three names are accepted; any other returns false and leaves *out as it was.
bool parseParakeetShape(const std::string &name, ParakeetShape *out)
{
    if (name == "parakeet")
        *out = ParakeetShape::tiny();
    else if (name == "parakeet-compact")
        *out = ParakeetShape::compact();
    else if (name == "parakeet-0.6b")
        *out = ParakeetShape::large();
    else
        return false;
    return true;
}

} // namespace vesper::modelgen
