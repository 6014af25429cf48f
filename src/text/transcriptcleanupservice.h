#pragma once

#include "core/services.h"

#include <QString>
#include <QStringList>

namespace vesper {

/// Rule-based French cleanup of a raw transcript: spoken fillers removed,
/// white space collapsed, first letter capitalised, a final sentence mark
/// ensured. Deterministic, no state between calls, safe from any thread.
class TranscriptCleanupService : public TextProcessingServiceProtocol
{
public:
    TranscriptCleanupService();

    /// Trims the text, then removeFillers and cleanText; blank input gives "".
    QString processText(const QString &text) override;

    /// Deletes the pure fillers everywhere, the start fillers at the start of
    /// the text or of a sentence, collapses white space, trims blanks and tabs.
    QString removeFillers(const QString &text) const;
    /// Trims blanks and tabs, capitalises the first letter, ends with a mark.
    QString cleanText(const QString &text) const;

    /// Removed wherever they stand as whole words.
    const QStringList pureFillers;
    /// Removed at the start of the text or of a sentence, tried in this order.
    const QStringList startFillers;
    /// One-character strings accepted as the end of a sentence.
    const QStringList terminalMarks;
};

} // namespace vesper
