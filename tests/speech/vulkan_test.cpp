// ggml's Vulkan back end (built with make VULKAN=1) through the real provider.
// Run by `make test-vulkan` as two processes, since ggml reads its device
// list once per process:
//   - lavapipe (Mesa's Vulkan device on the CPU) forced with
//     GGML_VK_VISIBLE_DEVICES=0: the provider runs on it, and the tiny text
//     model's transcript equals the one whisper gives on the CPU;
//   - nothing forced: ggml leaves CPU-type Vulkan devices aside, so on a
//     machine without a GPU the same build runs on the CPU.
#include "speech/computedevice.h"
#include "speech/engines/whisperprovider.h"
#include "support/recordinglog.h"
#include "whisper_testutil.h"

#include <ggml-backend.h>
#include <whisper.h>

#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>
#include <memory>

using namespace vesper;
using namespace vesper::test;

namespace {

/// A cold Mesa shader cache on a busy machine made the first lavapipe run take
/// over 5 minutes here; a warm one takes seconds.
constexpr int kInferenceWaitMs = 840000;

bool lavapipeForced()
{
    return std::getenv("GGML_VK_VISIBLE_DEVICES") != nullptr;
}

/// 2 s of a 440 Hz sine at 16 kHz (passed by the resampler one for one).
std::vector<AudioBlock> clip()
{
    SineSource source(16000, 1, 440.0);
    std::vector<AudioBlock> blocks;
    for (int i = 0; i < 32; ++i)
        blocks.push_back(source.next(1000));
    return blocks;
}

QString transcribeThroughTheProvider(WhisperProvider &provider)
{
    std::optional<TranscriptionResult> result;
    auto subscription = provider.resultPublisher().subscribe(
        [&result](const std::optional<TranscriptionResult> &r) {
            if (r && r->isFinal)
                result = r;
        });
    EXPECT_TRUE(provider.startTranscription(QStringLiteral("fr-FR")).ok());
    for (const AudioBlock &block : clip())
        provider.processAudioBuffer(block);
    provider.stopTranscription();
    EXPECT_TRUE(waitUntil([&result] { return result.has_value(); }, kInferenceWaitMs));
    return result ? result->text : QString();
}

QString transcribeOnTheCpu(const QString &model)
{
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = true;
    std::unique_ptr<whisper_context, decltype(&whisper_free)> ctx(
        whisper_init_from_file_with_params(QFile::encodeName(model).constData(), params),
        whisper_free);
    if (!ctx)
        return QStringLiteral("(the model does not load on the CPU)");
    std::vector<float> samples;
    for (const AudioBlock &block : clip())
        samples.insert(samples.end(), block.samples.begin(), block.samples.end());
    return WhisperProvider::runInference(ctx.get(), samples).text;
}

} // namespace

TEST(VulkanTest, ThisBuildHasTheVulkanBackEnd)
{
    EXPECT_NE(ggml_backend_reg_by_name("Vulkan"), nullptr);
}

TEST(VulkanTest, LavapipeForcedGivesTheCpuTranscript)
{
    if (!lavapipeForced())
        GTEST_SKIP() << "needs GGML_VK_VISIBLE_DEVICES=0 (make test-vulkan)";
    RecordingLog log;
    auto provider = WhisperProvider::withModel(testModel("text"));
    ASSERT_TRUE(provider->isLoaded());

    const ComputeDevice &device = computeDevice();
    EXPECT_TRUE(device.gpu);
    EXPECT_TRUE(device.name.contains(QLatin1String("llvmpipe"))) << device.name.toStdString();
    EXPECT_TRUE(log.contains(
        QStringLiteral("Whisper: Modèle chargé ✓ (%1 + Flash Attention)").arg(device.name)))
        << log.lines().join(QLatin1Char('\n')).toStdString();

    const QString onVulkan = transcribeThroughTheProvider(*provider);
    EXPECT_EQ(onVulkan, QStringLiteral("Bonjour à tous."));
    EXPECT_EQ(onVulkan, transcribeOnTheCpu(testModel("text")));
}

TEST(VulkanTest, WithoutAGpuTheSameBuildRunsOnTheCpu)
{
    if (lavapipeForced())
        GTEST_SKIP() << "runs without GGML_VK_VISIBLE_DEVICES";
    RecordingLog log;
    auto provider = WhisperProvider::withModel(testModel("text"));
    ASSERT_TRUE(provider->isLoaded());
    EXPECT_FALSE(computeDevice().gpu);
    EXPECT_TRUE(log.contains(QStringLiteral("Whisper: Modèle chargé ✓ (CPU + Flash Attention)")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(transcribeThroughTheProvider(*provider), QStringLiteral("Bonjour à tous."));
}
