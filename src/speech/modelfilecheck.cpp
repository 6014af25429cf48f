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
constexpr std::int32_t kFilterColumns = 1 + 400 / 2; // FFT bins of a 400-sample frame
constexpr std::int32_t kMaxNameLength = 1 << 10;

// Tensors per model: encoder (positional embedding, two convolutions with
// biases, final norm) and decoder (two embeddings, final norm) outside the
// blocks, then each encoder and decoder block.
constexpr std::int64_t kTensorsOutsideBlocks = 7 + 4;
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
    {GGML_TYPE_Q6_K, 256, 210},
};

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

class Walker
{
public:
    Walker(ReadAt read, std::uint64_t size)
        : m_read(std::move(read))
        , m_size(size)
    {
    }

    std::optional<QString> check()
    {
        std::uint32_t magic = 0;
        if (!get(magic))
            return QStringLiteral("fichier trop court");
        if (magic != GGML_FILE_MAGIC)
            return QStringLiteral("pas un modèle whisper.cpp (signature)");

        std::int32_t hp[11];
        for (std::int32_t &value : hp) {
            if (!get(value))
                return QStringLiteral("en-tête tronqué");
        }
        const auto [vocab, audioCtx, audioState, audioHeads, audioLayers, textCtx, textState,
                    textHeads, textLayers, mels, ftype] = hp;
        const auto within = [](std::int32_t v, std::int32_t max) { return v > 0 && v <= max; };
        if (vocab < kMinVocabulary || vocab > kMaxVocabulary || !within(audioCtx, kMaxContext) ||
            !within(textCtx, kMaxContext) || !within(audioState, kMaxState) ||
            textState != audioState || !within(audioLayers, kMaxLayers) ||
            !within(textLayers, kMaxLayers) || !within(audioHeads, audioState) ||
            !within(textHeads, textState) || audioState % audioHeads != 0 ||
            textState % textHeads != 0 || !within(mels, kMaxMels))
            return QStringLiteral("en-tête incohérent");
        if (ftype < 0)
            return QStringLiteral("type de poids inconnu");
        const std::optional<ggml_type> wtype = weightType(ftype);
        if (!wtype)
            return QStringLiteral("type de poids inconnu");

        std::int32_t filterRows = 0;
        std::int32_t filterColumns = 0;
        if (!get(filterRows) || !get(filterColumns))
            return QStringLiteral("filtres mel tronqués");
        // The spectrogram reads one filter row per mel band of the model.
        if (filterRows != mels || filterColumns != kFilterColumns)
            return QStringLiteral("filtres mel incohérents");
        if (!skip(std::uint64_t(filterRows) * std::uint64_t(filterColumns) * sizeof(float)))
            return QStringLiteral("filtres mel tronqués");

        std::int32_t tokens = 0;
        if (!get(tokens))
            return QStringLiteral("vocabulaire tronqué");
        if (tokens < 0 || tokens > kMaxVocabulary)
            return QStringLiteral("vocabulaire incohérent");
        for (std::int32_t i = 0; i < tokens; ++i) {
            std::uint32_t length = 0;
            if (!get(length) || !skip(length))
                return QStringLiteral("vocabulaire tronqué");
        }

        std::map<std::string, TensorRecord> tensors;
        while (m_offset < m_size) {
            std::int32_t dims = 0;
            std::int32_t nameLength = 0;
            std::int32_t type = 0;
            if (!get(dims) || !get(nameLength) || !get(type))
                return QStringLiteral("tenseur tronqué");
            if (dims < 1 || dims > 4 || nameLength < 1 || nameLength > kMaxNameLength)
                return QStringLiteral("tenseur invalide");
            const TypeLayout *layout = layoutOf(type);
            if (!layout || (layout->type != GGML_TYPE_F32 && layout->type != GGML_TYPE_F16 &&
                            layout->type != *wtype))
                return QStringLiteral("tenseur d'un type inattendu");
            TensorRecord record;
            std::int64_t elements = 1;
            for (std::int32_t i = 0; i < dims; ++i) {
                std::int32_t extent = 0;
                if (!get(extent))
                    return QStringLiteral("tenseur tronqué");
                if (extent < 1)
                    return QStringLiteral("tenseur invalide");
                elements *= extent;
                // whisper.cpp counts elements in 32 bits.
                if (elements > std::numeric_limits<std::int32_t>::max())
                    return QStringLiteral("tenseur trop grand");
                record.dims.push_back(extent);
            }
            std::string name(static_cast<std::size_t>(nameLength), '\0');
            if (!read(name.data(), name.size()))
                return QStringLiteral("tenseur tronqué");
            if (record.dims[0] % layout->blockElements != 0)
                return QStringLiteral("tenseur invalide");
            if (!skip(std::uint64_t(elements / layout->blockElements * layout->blockBytes)))
                return QStringLiteral("tenseur tronqué");
            if (!tensors.emplace(std::move(name), std::move(record)).second)
                return QStringLiteral("tenseur en double");
        }

        const std::int64_t expected = kTensorsOutsideBlocks +
                                      kTensorsPerEncoderBlock * audioLayers +
                                      kTensorsPerDecoderBlock * textLayers;
        if (std::int64_t(tensors.size()) != expected)
            return QStringLiteral("tenseurs manquants (%1 sur %2)")
                .arg(tensors.size())
                .arg(expected);

        // The tensors whisper.cpp sizes from the header must be there as the
        // header says, so that what it allocates is what the file holds.
        const std::int64_t state = audioState;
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

private:
    template<typename T> bool get(T &value) { return read(&value, sizeof value); }

    bool read(void *out, std::size_t size)
    {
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

    ReadAt m_read;
    std::uint64_t m_size = 0;
    std::uint64_t m_offset = 0;
};

} // namespace

std::optional<QString> whisperModelFileProblem(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("fichier illisible");
    const qint64 size = file.size();
    if (size < 0)
        return QStringLiteral("fichier illisible");
    Walker walker(
        [&file](std::uint64_t offset, void *out, std::size_t length) {
            return file.seek(static_cast<qint64>(offset)) &&
                   file.read(static_cast<char *>(out), static_cast<qint64>(length)) ==
                       static_cast<qint64>(length);
        },
        static_cast<std::uint64_t>(size));
    return walker.check();
}

std::optional<TensorTypeLayout> whisperTensorTypeLayout(int ggmlType)
{
    if (const TypeLayout *layout = layoutOf(ggmlType))
        return TensorTypeLayout{layout->blockElements, layout->blockBytes};
    return std::nullopt;
}

std::optional<QString> whisperModelDataProblem(const char *data, std::size_t size)
{
    Walker walker(
        [data](std::uint64_t offset, void *out, std::size_t length) {
            std::memcpy(out, data + offset, length);
            return true;
        },
        size);
    return walker.check();
}

} // namespace vesper
