/*
 * Writes a whisper.cpp model file whose encoder is random and whose decoder, unless the behaviour
 * is Random, is built to follow a fixed token sequence. generateModel checks the shape and hands
 * writeModel to writeAtomically. writeModel writes the header, mel filters and vocabulary, then
 * the encoder and decoder tensors, all through one Writer and one Random built from the spec's
 * seed. The sentence is split by sentenceWords, and that word list decides both the vocabulary
 * entries from kFirstSentenceWord on and the Chain the decoder follows, so the two must stay in
 * step. writeBlock writes each block; for decoder layer 0 of a chain model it turns the MLP into
 * the chain's token-to-token map.
 */
#include "modelgen.h"
#include "genwriter.h"

#include <ggml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <unistd.h>

namespace vesper::modelgen {

namespace {

using namespace writer;

// Token ids of a multilingual vocabulary, as whisper.cpp derives them.
constexpr int32_t kTextTokens = 50257; // ids 0 … 50256 are text
// End-of-text is the first id after the text range, so kTextTokens is also the number of text
// entries writeVocabulary writes.
constexpr int32_t kEot = 50257;
constexpr int32_t kEmptyToken = 50256; // "" (as in the real multilingual vocabulary)
// Ids 0–255 are the single-byte tokens, so the four fixed words follow at 256–259, in the order
// writeVocabulary writes them.
constexpr int32_t kWordBonjour = 256;
constexpr int32_t kWordA = 257;
constexpr int32_t kWordTous = 258;
constexpr int32_t kWordMerci = 259;
// The words of a sentence given to say, in order.
constexpr int32_t kFirstSentenceWord = 260;
// The full stop is the single-byte token for '.', so it needs no vocabulary entry of its own.
constexpr int32_t kFullStop = '.';
// Coordinates [0, kChainDims) of the embedding are reserved for the chain tokens.
constexpr int kChainDims = 8;
// Scale of the winning logit: clear enough to win every step, small enough
// to keep every softmax well-behaved.
constexpr float kWinningLogit = 30.0f;
// Gain of the decoder's token-to-token map against its residual input.
constexpr float kMapGain = 10.0f;

// Derives the id from vocab alone. With the default 51865, languages = 51865 − 51765 − 1 = 99, and
// the result is 50362 + 1 = 50363. Each extra vocabulary entry moves the result up by one.
int32_t noTimestampsToken(const Shape &shape)
{
    const int32_t languages = shape.vocab - 51765 - 1;
    return 50362 + (languages - 98);
}

// Formats the block index into the pattern's %d; snprintf cuts any name longer than 127
// characters.
std::string layerName(const char *pattern, int layer)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, layer);
    return buffer;
}

/// The words of `sentence` split at blanks, each with its leading blank.
std::vector<std::string> sentenceWords(const std::string &sentence)
{
    std::vector<std::string> words;
    std::string word;
    // The appended blank flushes the last word. Runs of blanks yield no empty words, so "  a  b"
    // gives " a" and " b", and an empty or all-blank sentence gives none. Only ' ' separates
    // words; tabs and newlines do not.
    for (char c : sentence + ' ') {
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(' ' + word);
            word.clear();
        }
    }
    return words;
}

// Entries are written in id order, so each entry's position is its id. The order is 256 bytes, the
// four fixed words at 256–259, the sentence words from 260, numbered fillers up to 50255, and the
// empty token at 50256. That is 50257 entries for any word count the shape check allows.
void writeVocabulary(Writer &out, const std::vector<std::string> &sentence)
{
    out.put<int32_t>(kTextTokens);
    auto token = [&out](const std::string &text) {
        out.put<uint32_t>(static_cast<uint32_t>(text.size()));
        out.write(text.data(), text.size());
    };
    for (int i = 0; i < 256; ++i)
        token(std::string(1, static_cast<char>(i)));
    token(" Bonjour");
    token(" \xC3\xA0"); // " à"
    token(" tous");
    token(" Merci");
    for (const std::string &word : sentence)
        token(word);
    for (int32_t id = kFirstSentenceWord + static_cast<int32_t>(sentence.size()); id < kEmptyToken;
         ++id)
        token("[w" + std::to_string(id) + "]");
    token("");
}

// The decoder as a fixed token-to-token map: with attention and positions
// switched off, the first block's MLP sends the embedding of each chain
// token onto the next one, and the final layer norm scales it so that the
// next token's logit is about kWinningLogit while every other logit is near 0.
struct Chain {
    // A token listed twice would keep its last index.
    std::map<int32_t, int> coordinate;      // token id → its embedding axis
    std::vector<std::pair<int, int>> links; // axis → next axis
    int dims = kChainDims;                  // embedding axes reserved for the chain

    // Gives the i-th token axis i and links each axis to the next one, which makes tokens.size() −
    // 1 links. dims grows past kChainDims only for longer chains: a 10-word sentence gives 12
    // tokens and dims 12.
    static Chain of(const std::vector<int32_t> &tokens)
    {
        Chain chain;
        for (size_t i = 0; i < tokens.size(); ++i) {
            chain.coordinate[tokens[i]] = static_cast<int>(i);
            if (i + 1 < tokens.size())
                chain.links.emplace_back(static_cast<int>(i), static_cast<int>(i + 1));
        }
        chain.dims = std::max(kChainDims, static_cast<int>(tokens.size()));
        return chain;
    }
};

// Writes one block's tensors under prefix.blocks.layer. With randomWeights false and no chain,
// every projection is zero, so the block adds only zero biases and passes its residual through
// unchanged. This is what decoder layers after 0 do in a chain model.
void writeBlock(Writer &out, Random &random, const Shape &s, const std::string &prefix, int layer,
                bool randomWeights, bool cross, const Chain *chain)
{
    const int32_t n = s.state;
    // Each sigma is scaled by its matrix's input width. For n = 64: sigmaIn = 0.5/8 = 0.0625 and
    // sigmaMlp2 = 0.5/16 = 0.03125.
    const float sigmaIn = 0.5f / std::sqrt(static_cast<float>(n));
    const float sigmaMlp2 = 0.5f / std::sqrt(static_cast<float>(4 * n));
    auto weights = [&](float sigma) {
        return randomWeights ? uniform(random, sigma) : constant(0.0f);
    };
    auto name = [&](const char *suffix) {
        return layerName((prefix + ".blocks.%d." + suffix).c_str(), layer);
    };

    out.tensor(name("mlp_ln.weight"), {n}, false, constant(1.0f));
    out.tensor(name("mlp_ln.bias"), {n}, false, constant(0.0f));
    if (chain && layer == 0) {
        // h = [P z; -P z], out = gain * (gelu(h⁺) - gelu(h⁻)) = gain * P z exactly.
        const Chain &c = *chain;
        // Hidden row `to` takes +z[from] and row n + to takes −z[from]. generateModel's check
        // keeps dims ≤ n/2, so the two row ranges never overlap, and hidden units from 2n on stay
        // zero.
        out.tensor(
            name("mlp.0.weight"), {n, 4 * n}, true, matrix(n, [&c, n](size_t row, size_t col) {
                for (const auto &[from, to] : c.links) {
                    if (col == static_cast<size_t>(from) && row == static_cast<size_t>(to))
                        return 1.0f;
                    if (col == static_cast<size_t>(from) && row == static_cast<size_t>(n + to))
                        return -1.0f;
                }
                return 0.0f;
            }));
        out.tensor(name("mlp.0.bias"), {4 * n}, false, constant(0.0f));
        // Output axis r < dims takes +kMapGain from hidden r and −kMapGain from hidden n + r. The
        // difference is exact because gelu(x) = x·Φ(x) and Φ(x) + Φ(−x) = 1.
        out.tensor(name("mlp.2.weight"), {4 * n, n}, true,
                   matrix(4 * n, [n, dims = c.dims](size_t row, size_t col) {
                       // Axes from dims on get nothing, so the map writes only onto the chain's
                       // coordinates.
                       if (row >= static_cast<size_t>(dims))
                           return 0.0f;
                       if (col == row)
                           return kMapGain;
                       if (col == static_cast<size_t>(n) + row)
                           return -kMapGain;
                       return 0.0f;
                   }));
    } else {
        out.tensor(name("mlp.0.weight"), {n, 4 * n}, true, weights(sigmaIn));
        out.tensor(name("mlp.0.bias"), {4 * n}, false, constant(0.0f));
        out.tensor(name("mlp.2.weight"), {4 * n, n}, true, weights(sigmaMlp2));
    }
    out.tensor(name("mlp.2.bias"), {n}, false, constant(0.0f));

    // Writes one norm and its projections; the key gets a weight but no bias tensor. With
    // randomWeights false, all four projection matrices are zero.
    auto attention = [&](const char *ln, const char *attn) {
        const std::string lnName = std::string(ln);
        const std::string a = std::string(attn);
        out.tensor(name((lnName + ".weight").c_str()), {n}, false, constant(1.0f));
        out.tensor(name((lnName + ".bias").c_str()), {n}, false, constant(0.0f));
        out.tensor(name((a + ".query.weight").c_str()), {n, n}, true, weights(sigmaIn));
        out.tensor(name((a + ".query.bias").c_str()), {n}, false, constant(0.0f));
        out.tensor(name((a + ".key.weight").c_str()), {n, n}, true, weights(sigmaIn));
        out.tensor(name((a + ".value.weight").c_str()), {n, n}, true, weights(sigmaIn));
        out.tensor(name((a + ".value.bias").c_str()), {n}, false, constant(0.0f));
        out.tensor(name((a + ".out.weight").c_str()), {n, n}, true, weights(sigmaIn));
        out.tensor(name((a + ".out.bias").c_str()), {n}, false, constant(0.0f));
    };
    attention("attn_ln", "attn");
    // Only decoder blocks get cross-attention over the audio; in a chain model its zero weights
    // make it contribute nothing.
    if (cross)
        attention("cross_attn_ln", "cross_attn");
}

// Writes the sections in the order the loader reads them: header, filters, vocabulary, then named
// tensors. It checks out.ok() once at the end rather than after each write.
bool writeModel(std::FILE *file, const Spec &spec)
{
    const Shape &s = spec.shape;
    Random random(spec.seed);
    Writer out(file);

    out.put<uint32_t>(GGML_FILE_MAGIC);
    // state and heads appear twice because the audio and text halves share width and head count.
    // The final 1 marks 16-bit weights.
    for (int32_t v : {s.vocab, s.audioCtx, s.state, s.heads, s.audioLayers, s.textCtx, s.state,
                      s.heads, s.textLayers, s.mels, int32_t{1} /* f16 */})
        out.put<int32_t>(v);

    // Mel filter bank: small positive values.
    constexpr int32_t kFftBins = 201;
    out.put<int32_t>(s.mels);
    out.put<int32_t>(kFftBins);
    // The default shape gives 80 × 201 = 16080 filter values.
    for (int32_t i = 0; i < s.mels * kFftBins; ++i)
        out.put<float>(0.01f + 0.01f * random.next());

    const std::vector<std::string> words = sentenceWords(spec.sentence);
    writeVocabulary(out, words);

    const int32_t n = s.state;

    // Encoder: random throughout (its cost is what matters, not its output).
    out.tensor("encoder.positional_embedding", {n, s.audioCtx}, false, uniform(random, 0.02f));
    // Weights are scaled by 1/√(fan-in): 3 taps × 80 mels gives 1/√240 ≈ 0.065 for conv1.
    out.tensor("encoder.conv1.weight", {3, s.mels, n}, true,
               uniform(random, 1.0f / std::sqrt(3.0f * static_cast<float>(s.mels))));
    out.tensor("encoder.conv1.bias", {1, n}, false, constant(0.0f));
    out.tensor("encoder.conv2.weight", {3, n, n}, true,
               uniform(random, 1.0f / std::sqrt(3.0f * static_cast<float>(n))));
    out.tensor("encoder.conv2.bias", {1, n}, false, constant(0.0f));
    out.tensor("encoder.ln_post.weight", {n}, false, constant(1.0f));
    out.tensor("encoder.ln_post.bias", {n}, false, constant(0.0f));
    for (int layer = 0; layer < s.audioLayers; ++layer)
        writeBlock(out, random, s, "encoder", layer, true, false, nullptr);

    // Decoder.
    const bool randomDecoder = spec.behaviour == Behaviour::Random;
    const int32_t notToken = noTimestampsToken(s);
    // Text follows the sentence's word ids when a sentence is given, otherwise Bonjour, à, tous
    // and a full stop. Thanks says Merci and a full stop. Any other behaviour goes straight to the
    // empty token, which makes the transcript empty. Every chain starts at the no-timestamps token
    // and ends at end-of-text.
    const Chain chain = [&] {
        switch (spec.behaviour) {
        case Behaviour::Text:
            if (!words.empty()) {
                std::vector<int32_t> tokens{notToken};
                for (std::size_t i = 0; i < words.size(); ++i)
                    tokens.push_back(kFirstSentenceWord + static_cast<int32_t>(i));
                tokens.push_back(kEot);
                return Chain::of(tokens);
            }
            return Chain::of({notToken, kWordBonjour, kWordA, kWordTous, kFullStop, kEot});
        case Behaviour::Thanks:
            return Chain::of({notToken, kWordMerci, kFullStop, kEot});
        default:
            return Chain::of({notToken, kEmptyToken, kEot});
        }
    }();

    // Zero positions keep each step's input equal to its token embedding, so the map depends on
    // the previous token alone.
    out.tensor("decoder.positional_embedding", {n, s.textCtx}, false,
               randomDecoder ? uniform(random, 0.02f) : constant(0.0f));
    if (randomDecoder) {
        out.tensor("decoder.token_embedding.weight", {n, s.vocab}, true, uniform(random, 0.02f));
    } else {
        out.tensor("decoder.token_embedding.weight", {n, s.vocab}, true,
                   matrix(static_cast<size_t>(n), [&chain, &random](size_t row, size_t col) {
                       const auto it = chain.coordinate.find(static_cast<int32_t>(row));
                       if (it != chain.coordinate.end())
                           return col == static_cast<size_t>(it->second) ? 1.0f : 0.0f;
                       return col < static_cast<size_t>(chain.dims) ? 0.0f : random.spread(0.02f);
                   }));
    }
    // A unit axis comes out of the layer norm with length √n.
    const float finalGain = randomDecoder ? 1.0f : kWinningLogit / std::sqrt(static_cast<float>(n));
    // For n = 64 the gain is 30/8 = 3.75. The next token's axis, √n long after the norm, then
    // scores about 30 against that token's embedding row.
    out.tensor("decoder.ln.weight", {n}, false, constant(finalGain));
    out.tensor("decoder.ln.bias", {n}, false, constant(0.0f));
    // Only layer 0 gets the chain map; later decoder layers get zero weights.
    for (int layer = 0; layer < s.textLayers; ++layer)
        writeBlock(out, random, s, "decoder", layer, randomDecoder, true,
                   randomDecoder ? nullptr : &chain);
    return out.ok();
}

} // namespace

// Rejects shapes the generated layout cannot hold before any file is touched. These are a
// vocabulary smaller than 51865, a state under twice the chain width (30 words need 2 × 32 = 64),
// heads that do not divide state, and non-positive layer or mel counts.
bool generateModel(const Spec &spec, const std::string &path, std::string *error)
{
    auto fail = [error](const std::string &message) {
        if (error)
            *error = message;
        return false;
    };
    const Shape &s = spec.shape;
    if (s.vocab < 51865 ||
        s.state <
            2 * std::max<int32_t>(kChainDims,
                                  static_cast<int32_t>(sentenceWords(spec.sentence).size()) + 2) ||
        s.heads <= 0 || s.state % s.heads != 0 || s.audioLayers <= 0 || s.textLayers <= 0 ||
        s.mels <= 0)
        return fail("unsupported model shape");

    return writeAtomically(
        path, [&spec](std::FILE *file) { return writeModel(file, spec); }, error);
}

// An unknown name returns false and leaves *out as it was.
bool parseBehaviour(const std::string &name, Behaviour *out)
{
    static const std::map<std::string, Behaviour> names{{"text", Behaviour::Text},
                                                        {"silent", Behaviour::Silent},
                                                        {"random", Behaviour::Random},
                                                        {"thanks", Behaviour::Thanks}};
    const auto it = names.find(name);
    if (it == names.end())
        return false;
    *out = it->second;
    return true;
}

// Matches exact names only; on false, *out is unchanged.
bool parseShape(const std::string &name, Shape *out)
{
    if (name == "tiny")
        *out = Shape::tiny();
    else if (name == "small")
        *out = Shape::small();
    else
        return false;
    return true;
}

} // namespace vesper::modelgen
