#pragma once

#include <QString>

#include <cstddef>
#include <optional>

namespace vesper {

/// Checks a whisper.cpp model file (the legacy ggml format) before the
/// library sees it. whisper.cpp trusts the file: a truncated download, a file
/// of another format or a damaged header can make it allocate from garbage
/// sizes, write past its buffers or stop the process in an assertion. This
/// walks the header, the mel filters, the vocabulary and every tensor record
/// against the file's size without reading the weights, and fails closed on
/// anything whisper.cpp would not read back whole:
///
///  - the "ggml" magic, hyper-parameters within sane bounds, a known
///    weight type;
///  - every tensor record complete (1 to 4 dimensions, a name, a known type,
///    its data inside the file), names unique, the file ending exactly after
///    the last one;
///  - as many tensors as the layer counts call for, and the tensors whose
///    shapes whisper.cpp allocates from the hyper-parameters present with
///    those shapes, so nothing is sized from the header alone.
///
/// Returns nullopt when the file passes, else the reason in a few words.
std::optional<QString> whisperModelFileProblem(const QString &path);

/// The same check over a model held in memory.
std::optional<QString> whisperModelDataProblem(const char *data, std::size_t size);

/// The same check for a Parakeet TDT model file (the pinned library's layout:
/// header, mel filters, window, durations, vocabulary, tensors): the header
/// within bounds the library's encoder and decoder can run with, and every
/// tensor the loader makes from the header present once with its shape and
/// type, the file ending after the last one.
std::optional<QString> parakeetModelFileProblem(const QString &path);
std::optional<QString> parakeetModelDataProblem(const char *data, std::size_t size);

/// ggml's storage of a tensor type the check accepts: elements and bytes per
/// block; nullopt for a type no Whisper or Parakeet model holds.
struct TensorTypeLayout {
    long long blockElements = 0;
    long long blockBytes = 0;
};
std::optional<TensorTypeLayout> whisperTensorTypeLayout(int ggmlType);

} // namespace vesper
