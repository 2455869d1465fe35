// The package provider of RNOrvelKeyService.
#include "RNOrvelKeyService/ReactPackageProvider.h"

#include "RNOrvelKeyService/OrvelKeyServiceModule.h"
#include "reactnative/ModuleProvider.h"

namespace winrt::RNOrvelKeyService {

void ReactPackageProvider::CreatePackage(Microsoft::ReactNative::IReactPackageBuilder& packageBuilder) {
    // One builder routine per process, shared by every instance the host builds.
    static const Microsoft::ReactNative::ReactModuleProvider moduleProvider =
        Microsoft::ReactNative::MakeModuleProvider<OrvelKeyServiceModule>();
    packageBuilder.AddModule("OrvelKeyService", moduleProvider);
}

} // namespace winrt::RNOrvelKeyService
