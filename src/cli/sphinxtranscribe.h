#pragma once

#include "core/services.h"

#include <QString>

#include <functional>
#include <optional>

namespace vesper {

/// `vesper transcribe --engine sphinx FILE.wav`: streams the file through the
/// system speech recogniser in 1024-frame blocks, runs the application's event
/// loop (QCoreApplication::exec, which must not be running yet) until the final
/// result and hands its text to `print` (default: a line on standard output).
/// Returns the process exit code: 0 when a final result came (its text may be
/// empty), 1 with a message on standard error otherwise (unreadable file, no
/// recogniser for `language`).
int transcribeWithSphinx(const QString &wavPath, const QString &language = QStringLiteral("en-US"),
                         const std::function<void(const QString &text)> &print = {});

namespace sphinxwav {

/// Frames handed to the recogniser per block, as a capture would.
inline constexpr int kBlockFrames = 1024;

/// The whole of a RIFF/WAVE file of 16-bit PCM or 32-bit float samples (any
/// rate and channel count) as one interleaved float block; none, with the
/// reason in `error`, for anything else.
std::optional<AudioBlock> read(const QString &path, QString *error);

} // namespace sphinxwav
} // namespace vesper
