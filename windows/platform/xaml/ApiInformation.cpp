// API contract presence.
#include "xaml/ApiInformation.h"

#include <cstdlib>
#include <sstream>
#include <string>

namespace winrt::Windows::Foundation::Metadata {
namespace {

// Contract name to the highest major version offered.
struct Contract {
    const char* name;
    std::uint16_t major;
};
constexpr Contract kContracts[] = {
    {"Windows.Foundation.UniversalApiContract", 14},
    {"Windows.ApplicationModel.FullTrustAppContract", 2},
};

// Entries are split at commas and compared whole, with case and spaces counting: in "A, B" the
// second entry is " B", which does not match "B". An unset variable lists nothing.
bool listedAbsent(const std::string& name) {
    const char* absent = std::getenv("TERVALO_ABSENT_API_CONTRACTS");
    if (absent == nullptr) {
        return false;
    }
    std::istringstream list(absent);
    for (std::string entry; std::getline(list, entry, ',');) {
        if (entry == name) {
            return true;
        }
    }
    return false;
}

} // namespace

bool ApiInformation::IsApiContractPresent(const hstring& contractName, std::uint16_t majorVersion,
                                          std::uint16_t) {
    std::string name = to_string(contractName.str());
    // The environment is asked first, so it can hide a contract that the table offers.
    if (listedAbsent(name)) {
        return false;
    }
    for (const auto& contract : kContracts) {
        if (name == contract.name) {
            // Any major version up to the listed one is present: with 14 in the table, 14 gives
            // true and 15 gives false. The minor version has no part in the answer, and a name
            // outside the table is absent.
            return majorVersion <= contract.major;
        }
    }
    return false;
}

bool ApiInformation::IsApiContractPresent(const hstring& contractName, std::uint16_t majorVersion) {
    return IsApiContractPresent(contractName, majorVersion, 0);
}

} // namespace winrt::Windows::Foundation::Metadata
