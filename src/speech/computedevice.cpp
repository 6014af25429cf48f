#include "speech/computedevice.h"

#include <ggml-backend.h>

namespace vesper {

ComputeDevice chooseComputeDevice(const std::vector<ComputeDeviceInfo> &devices,
                                  const std::function<bool(std::size_t index)> &initialises)
{
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (!devices[i].isGpu)
            continue;
        // Whisper only ever tries its first GPU: so does the choice.
        if (initialises(i))
            return {true, devices[i].description + QStringLiteral(" GPU"), {}};
        return {false, QStringLiteral("CPU"),
                QStringLiteral("le GPU « %1 » ne démarre pas").arg(devices[i].description)};
    }
    return {false, QStringLiteral("CPU"), {}};
}

const ComputeDevice &computeDevice()
{
    static const ComputeDevice device = [] {
        std::vector<ComputeDeviceInfo> devices;
        std::vector<ggml_backend_dev_t> handles;
        for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
            ggml_backend_dev_t dev = ggml_backend_dev_get(i);
            const auto type = ggml_backend_dev_type(dev);
            devices.push_back(
                {QString::fromUtf8(ggml_backend_dev_description(dev)),
                 type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU});
            handles.push_back(dev);
        }
        return chooseComputeDevice(devices, [&handles](std::size_t index) {
            ggml_backend_t backend = ggml_backend_dev_init(handles[index], nullptr);
            if (!backend)
                return false;
            ggml_backend_free(backend);
            return true;
        });
    }();
    return device;
}

} // namespace vesper
