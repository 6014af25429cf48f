#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace vesper {

/// A device ggml lists, as far as the choice below needs it.
struct ComputeDeviceInfo {
    QString description; ///< e.g. "AMD Radeon 780M (RADV GFX1103_R1)"
    bool isGpu = false;  ///< a discrete or integrated GPU
};

/// Where whisper runs: a GPU, or the CPU.
struct ComputeDevice {
    bool gpu = false;
    QString name; ///< "CPU", or "<description> GPU"
    /// Why a GPU that was there is not used (it failed to initialise); empty otherwise.
    QString fallback;
};

/// The first GPU in `devices` (the one whisper picks) when `initialises`
/// says it starts; the CPU otherwise, with the reason when a GPU was refused.
ComputeDevice chooseComputeDevice(const std::vector<ComputeDeviceInfo> &devices,
                                  const std::function<bool(std::size_t index)> &initialises);

/// The same choice over the devices of this build's ggml (a GPU only with a
/// GPU back end such as Vulkan), made once per process: each GPU candidate
/// is started once and released again to see that it works.
const ComputeDevice &computeDevice();

} // namespace vesper
