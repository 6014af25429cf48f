// Which device whisper runs on, over the devices ggml lists.
#include "speech/computedevice.h"

#include <gtest/gtest.h>

using namespace vesper;

TEST(ComputeDeviceTest, TheFirstGpuThatStartsElseTheCpu)
{
    struct Case {
        const char *name;
        std::vector<ComputeDeviceInfo> devices;
        std::vector<bool> starts; // per device
        bool gpu;
        QString chosen;
        QString fallback;
    };
    const ComputeDeviceInfo cpu{QStringLiteral("Intel Core i5"), false};
    const ComputeDeviceInfo igpu{QStringLiteral("Intel Iris Xe"), true};
    const ComputeDeviceInfo dgpu{QStringLiteral("Radeon RX 7600"), true};
    const Case cases[] = {
        {"CPU only", {cpu}, {true}, false, QStringLiteral("CPU"), {}},
        {"nothing listed", {}, {}, false, QStringLiteral("CPU"), {}},
        {"a GPU after the CPU",
         {cpu, igpu},
         {true, true},
         true,
         QStringLiteral("Intel Iris Xe GPU"),
         {}},
        {"the first of two GPUs",
         {cpu, dgpu, igpu},
         {true, true, true},
         true,
         QStringLiteral("Radeon RX 7600 GPU"),
         {}},
        // Whisper would not try the second one either: the CPU, and why.
        {"a GPU that fails",
         {cpu, dgpu, igpu},
         {true, false, true},
         false,
         QStringLiteral("CPU"),
         QStringLiteral("le GPU « Radeon RX 7600 » ne démarre pas")},
    };
    for (const Case &c : cases) {
        std::vector<std::size_t> tried;
        const ComputeDevice device = chooseComputeDevice(c.devices, [&](std::size_t index) {
            tried.push_back(index);
            return static_cast<bool>(c.starts.at(index));
        });
        EXPECT_EQ(device.gpu, c.gpu) << c.name;
        EXPECT_EQ(device.name, c.chosen) << c.name;
        EXPECT_EQ(device.fallback, c.fallback) << c.name;
        EXPECT_LE(tried.size(), 1u) << c.name << ": only the first GPU is ever started";
    }
}

// This build's own devices: without a GPU back end, always the CPU.
TEST(ComputeDeviceTest, ThisBuildChoosesADevice)
{
    const ComputeDevice &device = computeDevice();
    EXPECT_EQ(device.gpu, device.name != QLatin1String("CPU"));
    EXPECT_EQ(&device, &computeDevice()) << "chosen once per process";
}
