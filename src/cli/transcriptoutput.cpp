/*
 * Keeps standard output for the transcript alone. The constructor saves a copy of descriptor 1 and
 * points descriptor 1 at standard error, print() writes to the saved copy, and the destructor puts
 * the copy back. Each step flushes stdio first, so buffered log text lands on the side it was
 * written for.
 */
#include "cli/transcriptoutput.h"

#include <QByteArray>

#include <cstdio>
#include <unistd.h>

namespace vesper {

StdoutForTranscript::StdoutForTranscript()
{
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    if (m_saved >= 0)
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

StdoutForTranscript::~StdoutForTranscript()
{
    std::fflush(stdout);
    if (m_saved >= 0) {
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
}

void StdoutForTranscript::print(const QString &text)
{
    std::fflush(stdout);
    const QByteArray line = text.toUtf8() + '\n';
    const int fd = m_saved >= 0 ? m_saved : STDOUT_FILENO;
    const char *p = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}

} // namespace vesper
