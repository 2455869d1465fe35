// The package provider of RNOrvelKestrin.
#include "RNOrvelKestrin/ReactPackageProvider.h"

#include "RNOrvelKestrin/OrvelKestrinModule.h"
#include "reactnative/ModuleProvider.h"

namespace winrt::RNOrvelKestrin {

void ReactPackageProvider::CreatePackage(Microsoft::ReactNative::IReactPackageBuilder& packageBuilder) {
    // One builder routine per process, shared by every instance the host builds.
    static const Microsoft::ReactNative::ReactModuleProvider moduleProvider =
        Microsoft::ReactNative::MakeModuleProvider<OrvelKestrinModule>();
    packageBuilder.AddModule("OrvelKestrin", moduleProvider);
}

} // namespace winrt::RNOrvelKestrin
