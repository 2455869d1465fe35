// The crash library's settings that ship with the service: the monitoring endpoint of each region.
#pragma once

#include <string>
#include <string_view>

namespace tervalo::service {

struct KestrinSettings {
    std::string overseasHost;
    std::string mainlandHost;
};

// Parses the text of "kestrin.json": {"monitoringEndpoints": {"overseas": "https://...", "mainland":
// "https://..."}}. Throws std::runtime_error naming what is wrong.
KestrinSettings parseKestrinSettings(std::string_view text);

// Reads "kestrin.json" from TERVALO_SETTINGS_DIR when set, else from the "settings" folder of
// programFolder. Throws std::runtime_error naming the file and what is wrong.
KestrinSettings loadKestrinSettings(const std::string& programFolder);

} // namespace tervalo::service
