// Which API contracts this platform offers. All the app asks about are present, unless the environment
// variable TERVALO_ABSENT_API_CONTRACTS lists the contract's name (comma-separated), as a system without it.
#pragma once

#include "foundation/hstring.h"

#include <cstdint>

namespace winrt::Windows::Foundation::Metadata {

class ApiInformation {
public:
    static bool IsApiContractPresent(const hstring& contractName, std::uint16_t majorVersion,
                                     std::uint16_t minorVersion);
    static bool IsApiContractPresent(const hstring& contractName, std::uint16_t majorVersion);
};

} // namespace winrt::Windows::Foundation::Metadata
