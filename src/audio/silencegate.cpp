/*
 * Runs the voice detector on a 16 kHz take and either rejects it, logging noise floor and
 * threshold, or trims it in place to the detected span.
 */
#include "audio/silencegate.h"

#include "audio/audioconverter.h"
#include "audio/voiceactivity.h"
#include "core/vesperlogger.h"

namespace vesper {

bool SilenceGate::keepVoice(const QString &engine, std::vector<float> &samples)
{
    const VoiceActivity voice =
        detectVoiceActivity(samples, static_cast<int>(AudioConverter::kTargetRate));
    if (!voice.hasSpeech) {
        vlog(QStringLiteral("%1: Aucune voix détectée (bruit de fond %2 dBFS, seuil %3 dBFS) "
                            "— rien envoyé à %1")
                 .arg(engine, QString::asprintf("%.0f", voice.noiseFloorDbfs),
                      QString::asprintf("%.0f", voice.thresholdDbfs)));
        return false;
    }
    const std::size_t total = samples.size();
    // A span covering the whole take skips the trimming and its log.
    if (voice.begin > 0 || voice.end < total) {
        const auto seconds = [](std::size_t n) {
            return QString::asprintf("%.2f", static_cast<double>(n) / AudioConverter::kTargetRate);
        };
        vlog(QStringLiteral("%1: Silence coupé — %2 s au début, %3 s à la fin (%4 samples "
                            "gardés sur %5)")
                 .arg(engine, seconds(voice.begin), seconds(total - voice.end))
                 .arg(voice.end - voice.begin)
                 .arg(total));
        // The tail is erased first so the begin offset still points at the same sample; with begin
        // 3200 and end 24000 of 32000, 20800 samples remain.
        samples.erase(samples.begin() + static_cast<std::ptrdiff_t>(voice.end), samples.end());
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(voice.begin));
    }
    return true;
}

} // namespace vesper
