/*
 * Checks Whisper and Parakeet model files, on disk or in memory, before the libraries that load
 * them see them. Each walker reads the data front to back through a Reader that refuses any read
 * or skip past the end. It reads the header and checks its values against fixed bounds and against
 * each other, then skips the mel filters and vocabulary once their lengths pass. It then reads
 * every tensor record and compares the names, shapes and types with what the header implies. The
 * result is nullopt for an accepted file, else a French reason; the file and memory entry points
 * differ only in the ReadAt callback they give the walker.
 */
#include "speech/modelfilecheck.h"

#include <ggml.h>

#include <QFile>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace vesper {

namespace {

// Bounds far above any published Whisper model, far below what would let a
// header alone ask for gigabytes.
constexpr std::int32_t kMinVocabulary = 51864; // token ids below this are fixed
constexpr std::int32_t kMaxVocabulary = 1 << 20;
constexpr std::int32_t kMaxContext = 1 << 16;
constexpr std::int32_t kMaxState = 1 << 14;
constexpr std::int32_t kMaxLayers = 1 << 10;
constexpr std::int32_t kMaxMels = 1 << 10;
// 1 + 200 = 201 columns per mel filter row.
constexpr std::int32_t kFilterColumns = 1 + 400 / 2; // FFT bins of a 400-sample frame
constexpr std::int32_t kMaxNameLength = 1 << 10;

// Tensors per model: encoder (positional embedding, two convolutions with
// biases, final norm) and decoder (two embeddings, final norm) outside the
// blocks, then each encoder and decoder block.
constexpr std::int64_t kTensorsOutsideBlocks = 7 + 4;
// With 4 encoder and 4 decoder layers a file must hold 11 + 4·15 + 4·24 = 167 tensors.
constexpr std::int64_t kTensorsPerEncoderBlock = 15;
constexpr std::int64_t kTensorsPerDecoderBlock = 24;

/// Reads `size` bytes at `offset` into `out`; false when they are not all there.
using ReadAt = std::function<bool(std::uint64_t offset, void *out, std::size_t size)>;

/// How ggml stores one type: elements per block, bytes per block.
struct TypeLayout {
    ggml_type type;
    std::int64_t blockElements;
    std::int64_t blockBytes;
};

// The types a Whisper model can hold, with ggml's layout of each (the test
// compares them with the library's own figures). Kept here rather than asked
// of ggml so the check stands alone.
constexpr TypeLayout kLayouts[] = {
    {GGML_TYPE_F32, 1, 4},      {GGML_TYPE_F16, 1, 2},      {GGML_TYPE_BF16, 1, 2},
    {GGML_TYPE_Q4_0, 32, 18},   {GGML_TYPE_Q4_1, 32, 20},   {GGML_TYPE_Q5_0, 32, 22},
    {GGML_TYPE_Q5_1, 32, 24},   {GGML_TYPE_Q8_0, 32, 34},   {GGML_TYPE_Q2_K, 256, 84},
    {GGML_TYPE_Q3_K, 256, 110}, {GGML_TYPE_Q4_K, 256, 144}, {GGML_TYPE_Q5_K, 256, 176},
    {GGML_TYPE_Q6_K, 256, 210}, {GGML_TYPE_I32, 1, 4},
};

// Null for a type not in the table, which tensorRecord rejects as unexpected.
const TypeLayout *layoutOf(std::int32_t type)
{
    for (const TypeLayout &layout : kLayouts) {
        if (layout.type == type)
            return &layout;
    }
    return nullptr;
}

/// The weight type of a file's `ftype` (quantisation version removed), when
/// whisper.cpp knows it. ggml's own conversion asserts on unknown values.
std::optional<ggml_type> weightType(std::int32_t ftype)
{
    // The remainder drops the quantisation version ggml folds into ftype; with a factor of 1000,
    // 2008 and 8 reach the same case.
    switch (static_cast<ggml_ftype>(ftype % GGML_QNT_VERSION_FACTOR)) {
    case GGML_FTYPE_ALL_F32:
        return GGML_TYPE_F32;
    case GGML_FTYPE_MOSTLY_F16:
        return GGML_TYPE_F16;
    case GGML_FTYPE_MOSTLY_BF16:
        return GGML_TYPE_BF16;
    case GGML_FTYPE_MOSTLY_Q4_0:
        return GGML_TYPE_Q4_0;
    case GGML_FTYPE_MOSTLY_Q4_1:
        return GGML_TYPE_Q4_1;
    case GGML_FTYPE_MOSTLY_Q5_0:
        return GGML_TYPE_Q5_0;
    case GGML_FTYPE_MOSTLY_Q5_1:
        return GGML_TYPE_Q5_1;
    case GGML_FTYPE_MOSTLY_Q8_0:
        return GGML_TYPE_Q8_0;
    case GGML_FTYPE_MOSTLY_Q2_K:
        return GGML_TYPE_Q2_K;
    case GGML_FTYPE_MOSTLY_Q3_K:
        return GGML_TYPE_Q3_K;
    case GGML_FTYPE_MOSTLY_Q4_K:
        return GGML_TYPE_Q4_K;
    case GGML_FTYPE_MOSTLY_Q5_K:
        return GGML_TYPE_Q5_K;
    case GGML_FTYPE_MOSTLY_Q6_K:
        return GGML_TYPE_Q6_K;
    default:
        return std::nullopt;
    }
}

struct TensorRecord {
    std::vector<std::int64_t> dims;
};

/// Reads a file front to back without ever going past its end.
class Reader
{
public:
    Reader(ReadAt read, std::uint64_t size)
        : m_read(std::move(read))
        , m_size(size)
    {
    }

protected:
    // Raw bytes in the host's byte order, with the same bounds as read().
    template<typename T> bool get(T &value) { return read(&value, sizeof value); }

    bool read(void *out, std::size_t size)
    {
        // Comparing with the remaining bytes rather than adding to the offset cannot overflow. The
        // offset never passes m_size, so the subtraction never wraps. A refused read leaves the
        // offset where it was.
        if (size > m_size - m_offset || !m_read(m_offset, out, size))
            return false;
        m_offset += size;
        return true;
    }

    bool skip(std::uint64_t size)
    {
        if (size > m_size - m_offset)
            return false;
        m_offset += size;
        return true;
    }

    bool atEnd() const { return m_offset >= m_size; }

    /// The ggml signature, then `N` header values and the weight type of
    /// the one at `ftypeIndex`; else the reason (`notThisKind` when the
    /// signature is wrong).
    template<std::size_t N>
    std::optional<QString> header(std::int32_t (&hp)[N], std::size_t ftypeIndex,
                                  const QString &notThisKind, ggml_type &wtype)
    {
        std::uint32_t magic = 0;
        if (!get(magic))
            return QStringLiteral("fichier trop court");
        // A wrong signature gives the caller's own reason, so a file of another kind is told apart
        // from a damaged one.
        if (magic != GGML_FILE_MAGIC)
            return notThisKind;
        for (std::int32_t &value : hp) {
            if (!get(value))
                return QStringLiteral("en-tête tronqué");
        }
        const std::optional<ggml_type> type =
            hp[ftypeIndex] < 0 ? std::nullopt : weightType(hp[ftypeIndex]);
        if (!type)
            return QStringLiteral("type de poids inconnu");
        wtype = *type;
        return std::nullopt;
    }

    /// The mel filter bank, which must be `rows` × `columns`.
    std::optional<QString> melFilters(std::int32_t rows, std::int32_t columns)
    {
        std::int32_t filterRows = 0;
        std::int32_t filterColumns = 0;
        if (!get(filterRows) || !get(filterColumns))
            return QStringLiteral("filtres mel tronqués");
        if (filterRows != rows || filterColumns != columns)
            return QStringLiteral("filtres mel incohérents");
        // The product is taken in 64 bits; rows were already bounded by the header check, so at
        // most 1024 × 201 × 4 bytes are skipped.
        if (!skip(std::uint64_t(filterRows) * std::uint64_t(filterColumns) * sizeof(float)))
            return QStringLiteral("filtres mel tronqués");
        return std::nullopt;
    }

    /// `count` length-prefixed vocabulary pieces, none longer than `maxLength`.
    std::optional<QString> vocabulary(std::int32_t count, std::uint32_t maxLength)
    {
        for (std::int32_t i = 0; i < count; ++i) {
            std::uint32_t length = 0;
            // Each piece's length is checked against the bound before its bytes are skipped; a
            // length past the end of the data fails the skip.
            if (!get(length) || length > maxLength || !skip(length))
                return QStringLiteral("vocabulaire tronqué");
        }
        return std::nullopt;
    }

    /// One tensor record (its data skipped): nullopt and `name`, `type`,
    /// `dims` set when it is whole, else the reason.
    std::optional<QString> tensorRecord(std::string &name, std::int32_t &type,
                                        std::vector<std::int64_t> &dims)
    {
        // A record is laid out as dimension count, name length and type, then the extents, the
        // name and the data.
        std::int32_t count = 0;
        std::int32_t nameLength = 0;
        if (!get(count) || !get(nameLength) || !get(type))
            return QStringLiteral("tenseur tronqué");
        if (count < 1 || count > 4 || nameLength < 1 || nameLength > kMaxNameLength)
            return QStringLiteral("tenseur invalide");
        const TypeLayout *layout = layoutOf(type);
        if (!layout)
            return QStringLiteral("tenseur d'un type inattendu");
        dims.clear();
        std::int64_t elements = 1;
        for (std::int32_t i = 0; i < count; ++i) {
            std::int32_t extent = 0;
            if (!get(extent))
                return QStringLiteral("tenseur tronqué");
            if (extent < 1)
                return QStringLiteral("tenseur invalide");
            // Before each multiplication the total is at most the int32 maximum and the extent at
            // most the same, so the 64-bit product cannot overflow.
            elements *= extent;
            // The libraries count elements in 32 bits.
            if (elements > std::numeric_limits<std::int32_t>::max())
                return QStringLiteral("tenseur trop grand");
            dims.push_back(extent);
        }
        name.assign(static_cast<std::size_t>(nameLength), '\0');
        if (!read(name.data(), name.size()))
            return QStringLiteral("tenseur tronqué");
        // The first extent must fill whole blocks. A Q4_0 tensor of 384 × 384 holds 147456
        // elements, that is 4608 blocks of 18 bytes, so 82944 bytes are skipped.
        if (dims[0] % layout->blockElements != 0)
            return QStringLiteral("tenseur invalide");
        if (!skip(std::uint64_t(elements / layout->blockElements * layout->blockBytes)))
            return QStringLiteral("tenseur tronqué");
        return std::nullopt;
    }

private:
    ReadAt m_read;
    std::uint64_t m_size = 0;
    std::uint64_t m_offset = 0;
};

class Walker : public Reader
{
public:
    using Reader::Reader;

    std::optional<QString> check()
    {
        // Eleven header values, the weight type being the last, index 10.
        std::int32_t hp[11];
        ggml_type wtype = GGML_TYPE_F32;
        if (auto problem =
                header(hp, 10, QStringLiteral("pas un modèle whisper.cpp (signature)"), wtype))
            return problem;
        const auto [vocab, audioCtx, audioState, audioHeads, audioLayers, textCtx, textState,
                    textHeads, textLayers, mels, ftype] = hp;
        const auto within = [](std::int32_t v, std::int32_t max) { return v > 0 && v <= max; };
        // Heads must lie between 1 and the state width and divide it: a width of 512 accepts 8
        // heads and refuses 7. Audio and text widths must be equal.
        if (vocab < kMinVocabulary || vocab > kMaxVocabulary || !within(audioCtx, kMaxContext) ||
            !within(textCtx, kMaxContext) || !within(audioState, kMaxState) ||
            textState != audioState || !within(audioLayers, kMaxLayers) ||
            !within(textLayers, kMaxLayers) || !within(audioHeads, audioState) ||
            !within(textHeads, textState) || audioState % audioHeads != 0 ||
            textState % textHeads != 0 || !within(mels, kMaxMels))
            return QStringLiteral("en-tête incohérent");

        // The spectrogram reads one filter row per mel band of the model.
        if (auto problem = melFilters(mels, kFilterColumns))
            return problem;

        std::int32_t tokens = 0;
        if (!get(tokens))
            return QStringLiteral("vocabulaire tronqué");
        // The stored piece count is bounded on its own and is not compared with `vocab`.
        if (tokens < 0 || tokens > kMaxVocabulary)
            return QStringLiteral("vocabulaire incohérent");
        // No bound on a piece's length other than the bytes left in the file.
        if (auto problem = vocabulary(tokens, std::numeric_limits<std::uint32_t>::max()))
            return problem;

        std::map<std::string, TensorRecord> tensors;
        // Everything after the vocabulary must be whole tensor records; a record cut short at the
        // end fails.
        while (!atEnd()) {
            std::string name;
            std::int32_t type = 0;
            TensorRecord record;
            if (const auto problem = tensorRecord(name, type, record.dims))
                return problem;
            // Only F32, F16 or the header's weight type; a quantised tensor of another type is
            // refused.
            if (type != GGML_TYPE_F32 && type != GGML_TYPE_F16 && type != wtype)
                return QStringLiteral("tenseur d'un type inattendu");
            if (!tensors.emplace(std::move(name), std::move(record)).second)
                return QStringLiteral("tenseur en double");
        }

        const std::int64_t expected = kTensorsOutsideBlocks +
                                      kTensorsPerEncoderBlock * audioLayers +
                                      kTensorsPerDecoderBlock * textLayers;
        // With duplicate names already refused, a count other than the expected one means tensors
        // are missing or extra.
        if (std::int64_t(tensors.size()) != expected)
            return QStringLiteral("tenseurs manquants (%1 sur %2)")
                .arg(tensors.size())
                .arg(expected);

        // The tensors whisper.cpp sizes from the header must be there as the
        // header says, so that what it allocates is what the file holds.
        const std::int64_t state = audioState;
        // Shapes in ggml's order, innermost extent first. The norms of the last blocks show the
        // block numbering reaches layers − 1.
        const std::pair<std::string, std::vector<std::int64_t>> anchors[] = {
            {"encoder.positional_embedding", {state, audioCtx}},
            {"encoder.conv1.weight", {3, mels, state}},
            {"decoder.positional_embedding", {state, textCtx}},
            {"decoder.token_embedding.weight", {state, vocab}},
            {"encoder.blocks." + std::to_string(audioLayers - 1) + ".mlp_ln.weight", {state}},
            {"decoder.blocks." + std::to_string(textLayers - 1) + ".mlp_ln.weight", {state}},
        };
        for (const auto &[name, dims] : anchors) {
            const auto it = tensors.find(name);
            if (it == tensors.end())
                return QStringLiteral("tenseur manquant : ") + QString::fromStdString(name);
            if (it->second.dims != dims)
                return QStringLiteral("forme inattendue : ") + QString::fromStdString(name);
        }
        return std::nullopt;
    }
};

// Bounds of a Parakeet TDT file: around the published model's values, far
// below what would let a header alone ask for gigabytes or send the decoder
// into an endless loop.
constexpr std::int32_t kParakeetMaxVocabulary = 1 << 16;
constexpr std::int32_t kParakeetMaxContext = 1 << 15;
constexpr std::int32_t kParakeetMaxFft = 1 << 12;
constexpr std::int32_t kParakeetSubsampling = 8; // the encoder's three stride-2 convolutions
constexpr std::int32_t kParakeetMaxKernel = 63;
constexpr std::int32_t kParakeetMaxPredLayers = 2; // the loader makes room for no more
constexpr std::int32_t kParakeetMaxDurations = 64;
constexpr std::uint32_t kParakeetMaxDuration = 64;
constexpr std::int32_t kParakeetMaxTokensPerFrame = 1000;

class ParakeetWalker : public Reader
{
public:
    using Reader::Reader;

    std::optional<QString> check()
    {
        // Fifteen header values, the weight type at index 6.
        std::int32_t hp[15];
        ggml_type wtype = GGML_TYPE_F32;
        if (auto problem =
                header(hp, 6, QStringLiteral("pas un modèle Parakeet (signature)"), wtype))
            return problem;
        const auto [vocab, audioCtx, state, heads, layers, mels, ftype, fft, subsampling, channels,
                    kernel, predDim, predLayers, durations, maxTokens] = hp;
        const auto within = [](std::int32_t v, std::int32_t max) { return v > 0 && v <= max; };
        // The FFT size must be a power of two: 512 & 511 is 0, but 500 & 499 is 496, so 500 fails.
        // The kernel must be odd and the mel count a multiple of 8.
        if (!within(vocab, kParakeetMaxVocabulary) || !within(audioCtx, kParakeetMaxContext) ||
            !within(state, kMaxState) || !within(heads, state) || state % heads != 0 ||
            !within(layers, kMaxLayers) || !within(mels, kMaxMels) ||
            !within(fft, kParakeetMaxFft) || (fft & (fft - 1)) != 0 ||
            subsampling != kParakeetSubsampling || mels % subsampling != 0 ||
            !within(channels, kMaxState) || !within(kernel, kParakeetMaxKernel) ||
            kernel % 2 == 0 || !within(predDim, kMaxState) ||
            !within(predLayers, kParakeetMaxPredLayers) ||
            !within(durations, kParakeetMaxDurations) ||
            !within(maxTokens, kParakeetMaxTokensPerFrame))
            return QStringLiteral("en-tête incohérent");

        // An FFT of 512 needs 257 filter columns.
        if (auto problem = melFilters(mels, fft / 2 + 1))
            return problem;
        std::int32_t window = 0;
        if (!get(window))
            return QStringLiteral("fenêtre tronquée");
        if (!within(window, fft))
            return QStringLiteral("fenêtre incohérente");
        // The window holds between 1 and fft floats, which are skipped.
        if (!skip(std::uint64_t(window) * sizeof(float)))
            return QStringLiteral("fenêtre tronquée");
        for (std::int32_t i = 0; i < durations; ++i) {
            std::uint32_t duration = 0;
            if (!get(duration))
                return QStringLiteral("durées tronquées");
            // Each stored duration, read unsigned, must be at most kParakeetMaxDuration.
            if (duration > kParakeetMaxDuration)
                return QStringLiteral("durées incohérentes");
        }

        std::int32_t tokens = 0;
        if (!get(tokens))
            return QStringLiteral("vocabulaire tronqué");
        // The blank token's id is the vocabulary's size: both must agree.
        if (tokens != vocab)
            return QStringLiteral("vocabulaire incohérent");
        // Here each piece is also bounded by kMaxNameLength, 1024 bytes.
        if (auto problem = vocabulary(tokens, std::uint32_t(kMaxNameLength)))
            return problem;

        // Built from the header before the first record, so every record is compared with the same
        // map.
        const auto expected = expectedTensors(hp, wtype);
        std::map<std::string, bool> seen;
        while (!atEnd()) {
            std::string name;
            std::int32_t type = 0;
            std::vector<std::int64_t> dims;
            if (const auto problem = tensorRecord(name, type, dims))
                return problem;
            const auto it = expected.find(name);
            if (it == expected.end())
                return QStringLiteral("tenseur inconnu : ") + QString::fromStdString(name);
            const auto &[wantDims, wantType] = it->second;
            // A shape may end in extents of 1 the library adds itself.
            std::vector<std::int64_t> padded = dims;
            // {1, 1, c} is padded to {1, 1, c, 1} and matches. A record with more extents than
            // wanted is refused even when the cut-down shape would match.
            padded.resize(wantDims.size(), 1);
            if (padded != wantDims || dims.size() > wantDims.size())
                return QStringLiteral("forme inattendue : ") + QString::fromStdString(name);
            const bool counter = wantType == GGML_TYPE_I32;
            // The batch counter may be stored as I32 or as F32; every other tensor must have
            // exactly its expected type.
            if (counter ? (type != GGML_TYPE_I32 && type != GGML_TYPE_F32) : type != wantType)
                return QStringLiteral("tenseur d'un type inattendu");
            if (!seen.emplace(std::move(name), true).second)
                return QStringLiteral("tenseur en double");
        }
        // Every name seen is expected and none is repeated, so equal sizes mean every expected
        // tensor is present.
        if (seen.size() != expected.size())
            return QStringLiteral("tenseurs manquants (%1 sur %2)")
                .arg(seen.size())
                .arg(expected.size());
        return std::nullopt;
    }

private:
    using Expected = std::map<std::string, std::pair<std::vector<std::int64_t>, ggml_type>>;

    /// Every tensor the loader makes from the header, with its shape and type.
    static Expected expectedTensors(const std::int32_t (&hp)[15], ggml_type wtype)
    {
        const auto [vocab, audioCtx, state, heads, layers, mels, ftype, fft, subsampling, channels,
                    kernel, predDim, predLayers, durations, maxTokens] = hp;
        const std::int64_t n = state;
        const std::int64_t c = channels;
        const std::int64_t d = predDim;
        const ggml_type f32 = GGML_TYPE_F32;
        // Prediction and joint weights stay in 32 bits when the decoder's
        // width does not split into the weight type's blocks.
        const TypeLayout *layout = layoutOf(wtype);
        // With Q4_0 (blocks of 32) a width of 640 keeps Q4_0, but a width of 100 leaves 4 over and
        // falls back to F32. Every type weightType returns has a layout, and F32 or F16 blocks of
        // one element never force the fallback.
        const ggml_type predType =
            layout && layout->blockElements > 1 && d % layout->blockElements != 0 ? f32 : wtype;
        Expected e;
        // With 128 mels and 256 channels the first extent is 16 · 256 = 4096.
        e["encoder.pre_encode.out.weight"] = {{(mels / subsampling) * c, n}, wtype};
        e["encoder.pre_encode.out.bias"] = {{n}, f32};
        for (const char *conv : {"0", "2", "5"}) {
            e[std::string("encoder.pre_encode.conv.") + conv + ".weight"] = {{3, 3, 1, c}, f32};
            e[std::string("encoder.pre_encode.conv.") + conv + ".bias"] = {{1, 1, c, 1}, f32};
        }
        for (const char *conv : {"3", "6"}) {
            e[std::string("encoder.pre_encode.conv.") + conv + ".weight"] = {{1, 1, c, c}, f32};
            e[std::string("encoder.pre_encode.conv.") + conv + ".bias"] = {{1, 1, c, 1}, f32};
        }
        // Each layer adds 29 tensors, and the rest 19 plus 3 per prediction layer: 24 layers and 2
        // prediction layers expect 19 + 696 + 6 = 721.
        for (int i = 0; i < layers; ++i) {
            const std::string p = "encoder.layers." + std::to_string(i) + ".";
            for (const char *norm : {"norm_feed_forward1", "norm_conv", "norm_self_att",
                                     "norm_feed_forward2", "norm_out"}) {
                e[p + norm + ".weight"] = {{n}, f32};
                e[p + norm + ".bias"] = {{n}, f32};
            }
            for (const char *ff : {"feed_forward1", "feed_forward2"}) {
                e[p + ff + ".linear1.weight"] = {{n, 4 * n}, wtype};
                e[p + ff + ".linear2.weight"] = {{4 * n, n}, wtype};
            }
            e[p + "conv.pointwise_conv1.weight"] = {{n, 2 * n}, wtype};
            e[p + "conv.depthwise_conv.weight"] = {{kernel, n}, f32};
            for (const char *bn : {"weight", "bias", "running_mean", "running_var"})
                e[p + "conv.batch_norm." + bn] = {{n}, f32};
            e[p + "conv.batch_norm.num_batches_tracked"] = {{1}, GGML_TYPE_I32};
            e[p + "conv.pointwise_conv2.weight"] = {{n, n}, wtype};
            e[p + "self_attn.pos_bias_u"] = {{n / heads, heads}, f32};
            e[p + "self_attn.pos_bias_v"] = {{n / heads, heads}, f32};
            for (const char *proj :
                 {"linear_q", "linear_k", "linear_v", "linear_out", "linear_pos"})
                e[p + "self_attn." + proj + ".weight"] = {{n, n}, wtype};
        }
        // One row more than the vocabulary, for the blank token whose id is the vocabulary's size.
        e["decoder.prediction.embed.weight"] = {{d, std::int64_t(vocab) + 1}, predType};
        for (int i = 0; i < predLayers; ++i) {
            const std::string p = "decoder.prediction.dec_rnn.lstm.";
            e[p + "weight_ih_l" + std::to_string(i)] = {{d, 4 * d}, predType};
            e[p + "weight_hh_l" + std::to_string(i)] = {{d, 4 * d}, predType};
            e[p + "bias_h_l" + std::to_string(i)] = {{4 * d}, f32};
        }
        e["joint.pred.weight"] = {{d, d}, predType};
        e["joint.pred.bias"] = {{d}, f32};
        e["joint.enc.weight"] = {{n, d}, wtype};
        e["joint.enc.bias"] = {{d}, f32};
        // Outputs for every token, the blank and each duration.
        e["joint.joint_net.2.weight"] = {{d, std::int64_t(vocab) + durations + 1}, predType};
        e["joint.joint_net.2.bias"] = {{std::int64_t(vocab) + durations + 1}, f32};
        (void)audioCtx;
        (void)ftype;
        (void)fft;
        (void)maxTokens;
        return e;
    }
};

std::optional<QString>
checkFile(const QString &path,
          const std::function<std::optional<QString>(ReadAt, std::uint64_t)> &walk)
{
    QFile file(path);
    // A file that cannot be opened or reports a negative size is refused before any walk. `file`
    // outlives the walk, which runs before checkFile returns.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("fichier illisible");
    const qint64 size = file.size();
    if (size < 0)
        return QStringLiteral("fichier illisible");
    return walk(
        [&file](std::uint64_t offset, void *out, std::size_t length) {
            // Seek then read; a short read reports failure, so the Reader refuses the step.
            return file.seek(static_cast<qint64>(offset)) &&
                   file.read(static_cast<char *>(out), static_cast<qint64>(length)) ==
                       static_cast<qint64>(length);
        },
        static_cast<std::uint64_t>(size));
}

ReadAt memoryReader(const char *data)
{
    // This reader itself does no bounds check: the Reader keeps every offset within the size
    // passed with it, so `data` must hold at least that many bytes.
    return [data](std::uint64_t offset, void *out, std::size_t length) {
        std::memcpy(out, data + offset, length);
        return true;
    };
}

} // namespace

std::optional<QString> parakeetModelFileProblem(const QString &path)
{
    return checkFile(path, [](ReadAt read, std::uint64_t size) {
        return ParakeetWalker(std::move(read), size).check();
    });
}

std::optional<QString> parakeetModelDataProblem(const char *data, std::size_t size)
{
    return ParakeetWalker(memoryReader(data), size).check();
}

std::optional<QString> whisperModelFileProblem(const QString &path)
{
    return checkFile(path, [](ReadAt read, std::uint64_t size) {
        return Walker(std::move(read), size).check();
    });
}

std::optional<TensorTypeLayout> whisperTensorTypeLayout(int ggmlType)
{
    // Exposes the fixed layout table so it can be compared with ggml's own figures.
    if (const TypeLayout *layout = layoutOf(ggmlType))
        return TensorTypeLayout{layout->blockElements, layout->blockBytes};
    return std::nullopt;
}

std::optional<QString> whisperModelDataProblem(const char *data, std::size_t size)
{
    return Walker(memoryReader(data), size).check();
}

} // namespace vesper
