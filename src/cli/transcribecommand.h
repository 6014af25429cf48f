#pragma once

#include <QStringList>

namespace vesper {

/// `vesper transcribe [--engine whisper|parakeet|sphinx] [--model PATH] FILE.wav`:
/// feeds the WAV through the transcription provider in blocks of 1024 frames,
/// as the capture would, and prints the raw transcript on standard output
/// (log lines go to standard error). Needs a QCoreApplication.
int runTranscribeCommand(const QStringList &args);

} // namespace vesper
