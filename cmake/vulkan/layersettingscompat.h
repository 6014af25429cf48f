// VK_EXT_layer_settings (Vulkan headers 1.3.272) for older headers such as
// Debian 12's 1.3.239: ggml's Vulkan back end names these three types. The
// build force-includes this file into that back end only when the system
// headers predate them; the library itself is never changed.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <vector>

namespace vk {

enum class LayerSettingTypeEXT : int32_t { eBool32 = 0 };

struct LayerSettingEXT {
    const char *pLayerName;
    const char *pSettingName;
    LayerSettingTypeEXT type;
    uint32_t valueCount;
    const void *pValues;
};

// Laid out as VkLayerSettingsCreateInfoEXT: it is chained into the instance's
// create info, where a loader that does not know it skips it.
struct LayerSettingsCreateInfoEXT {
    explicit LayerSettingsCreateInfoEXT(const std::vector<LayerSettingEXT> &settings)
        : settingCount(static_cast<uint32_t>(settings.size())), pSettings(settings.data())
    {
    }
    VkStructureType sType = static_cast<VkStructureType>(1000496000);
    const void *pNext = nullptr;
    uint32_t settingCount;
    const LayerSettingEXT *pSettings;
};

} // namespace vk
