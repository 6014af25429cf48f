#pragma once

#include <QString>

namespace vesper {

/// Log lines go to standard output; while alive, this sends them to standard
/// error so that standard output carries the transcript alone (the
/// `transcribe` command, whatever the engine).
class StdoutForTranscript
{
public:
    StdoutForTranscript();
    ~StdoutForTranscript();
    StdoutForTranscript(const StdoutForTranscript &) = delete;
    StdoutForTranscript &operator=(const StdoutForTranscript &) = delete;

    /// Writes `text` and a line feed to the real standard output.
    void print(const QString &text);

private:
    int m_saved = -1;
};

} // namespace vesper
