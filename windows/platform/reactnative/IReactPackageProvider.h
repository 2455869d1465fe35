// Packages: each package provider, asked in list order when an instance is built, adds its modules to the
// package builder under the names by which the script calls them, each with its builder routine.
#pragma once

#include "foundation/Inspectable.h"
#include "reactnative/IReactModuleBuilder.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace winrt::Microsoft::ReactNative {

// A module's builder routine: creates the module object, registers its members and returns the object,
// which the instance keeps for its life (null when the module keeps no object of its own).
using ReactModuleProvider =
    std::function<Windows::Foundation::IInspectable(IReactModuleBuilder& moduleBuilder)>;

class IReactPackageBuilder {
public:
    struct ModuleEntry {
        std::string Name;
        ReactModuleProvider Provider;
    };

    // The host runs the routine later, when it creates the module.
    void AddModule(std::string_view moduleName, ReactModuleProvider moduleProvider) {
        modules_.push_back({std::string(moduleName), std::move(moduleProvider)});
    }

    const std::vector<ModuleEntry>& Modules() const noexcept { return modules_; }

private:
    std::vector<ModuleEntry> modules_;
};

class IReactPackageProvider {
public:
    virtual ~IReactPackageProvider() = default;
    // Called once per instance the host builds.
    virtual void CreatePackage(IReactPackageBuilder& packageBuilder) = 0;
};

} // namespace winrt::Microsoft::ReactNative
