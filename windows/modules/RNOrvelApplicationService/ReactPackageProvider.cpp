// The package provider of RNOrvelApplicationService.
#include "RNOrvelApplicationService/ReactPackageProvider.h"

#include "RNOrvelApplicationService/OrvelApplicationServiceError.h"
#include "RNOrvelApplicationService/OrvelApplicationServiceModule.h"
#include "reactnative/ModuleProvider.h"

namespace winrt::RNOrvelApplicationService {

void ReactPackageProvider::CreatePackage(Microsoft::ReactNative::IReactPackageBuilder& packageBuilder) {
    // One builder routine per process, shared by every instance the host builds.
    static const Microsoft::ReactNative::ReactModuleProvider moduleProvider =
        Microsoft::ReactNative::MakeModuleProvider<OrvelApplicationServiceModule>();
    packageBuilder.AddModule("OrvelApplicationService", moduleProvider);
    CreateEnumSerializers();
}

void ReactPackageProvider::CreateEnumSerializers() {
    Microsoft::ReactNative::JSValueEnumSerializers::Register<OrvelApplicationServiceError>();
}

} // namespace winrt::RNOrvelApplicationService
