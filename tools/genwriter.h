#pragma once

// What the model generators share: a seeded random source and a writer of
// ggml's legacy tensor records.

#include <ggml.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace vesper::modelgen::writer {

class Random
{
public:
    explicit Random(uint64_t seed)
        : m_state(seed * 0x9E3779B97F4A7C15ull + 1)
    {
    }
    // Uniform in [-1, 1).
    float next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return static_cast<float>(static_cast<double>(m_state >> 11) * (2.0 / 9007199254740992.0) -
                                  1.0);
    }
    // Uniform with standard deviation `sigma`.
    float spread(float sigma) { return next() * sigma * 1.7320508f; }

private:
    uint64_t m_state;
};

using Fill = std::function<void(float *dst, size_t begin, size_t count)>;

class Writer
{
public:
    explicit Writer(std::FILE *file)
        : m_file(file)
    {
    }

    template<typename T> void put(T value) { write(&value, sizeof value); }
    void write(const void *data, size_t size)
    {
        if (m_ok && std::fwrite(data, 1, size, m_file) != size)
            m_ok = false;
    }
    bool ok() const { return m_ok; }

    // One tensor record: dims, name length, type, dims, name, data.
    void tensor(const std::string &name, const std::vector<int32_t> &dims, bool f16,
                const Fill &fill)
    {
        put<int32_t>(static_cast<int32_t>(dims.size()));
        put<int32_t>(static_cast<int32_t>(name.size()));
        put<int32_t>(f16 ? 1 : 0);
        size_t elements = 1;
        for (int32_t d : dims) {
            put<int32_t>(d);
            elements *= static_cast<size_t>(d);
        }
        write(name.data(), name.size());

        constexpr size_t kChunk = 1u << 20;
        std::vector<float> values(std::min(elements, kChunk));
        std::vector<ggml_fp16_t> halves(f16 ? values.size() : 0);
        for (size_t begin = 0; begin < elements && m_ok; begin += kChunk) {
            const size_t count = std::min(kChunk, elements - begin);
            fill(values.data(), begin, count);
            if (f16) {
                ggml_fp32_to_fp16_row(values.data(), halves.data(), static_cast<int64_t>(count));
                write(halves.data(), count * sizeof(ggml_fp16_t));
            } else {
                write(values.data(), count * sizeof(float));
            }
        }
    }

private:
    std::FILE *m_file;
    bool m_ok = true;
};

inline Fill constant(float value)
{
    return [value](float *dst, size_t, size_t count) { std::fill(dst, dst + count, value); };
}

inline Fill uniform(Random &random, float sigma)
{
    return [&random, sigma](float *dst, size_t, size_t count) {
        for (size_t i = 0; i < count; ++i)
            dst[i] = random.spread(sigma);
    };
}

// A matrix of `rows` × `cols` (cols contiguous) given element by element.
inline Fill matrix(size_t cols, std::function<float(size_t row, size_t col)> at)
{
    return [cols, at = std::move(at)](float *dst, size_t begin, size_t count) {
        for (size_t i = 0; i < count; ++i)
            dst[i] = at((begin + i) / cols, (begin + i) % cols);
    };
}

/// Writes `path` through a temporary file renamed into place, so a reader
/// never sees a partial file.
inline bool writeAtomically(const std::string &path, const std::function<bool(std::FILE *)> &body,
                            std::string *error)
{
    auto fail = [error](const std::string &message) {
        if (error)
            *error = message;
        return false;
    };
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    std::FILE *file = std::fopen(temp.c_str(), "wb");
    if (!file)
        return fail("cannot write " + temp + ": " + std::strerror(errno));
    std::vector<char> buffer(1u << 20);
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    bool ok = body(file);
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        std::remove(temp.c_str());
        return fail("write error on " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return fail("cannot rename " + temp + " to " + path);
    }
    return true;
}

} // namespace vesper::modelgen::writer
