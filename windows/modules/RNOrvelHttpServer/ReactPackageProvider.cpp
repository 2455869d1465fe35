// The package provider of RNOrvelHttpServer.
#include "RNOrvelHttpServer/ReactPackageProvider.h"

#include "RNOrvelHttpServer/OrvelHttpServerError.h"
#include "RNOrvelHttpServer/OrvelHttpServerModule.h"
#include "reactnative/ModuleProvider.h"

namespace winrt::RNOrvelHttpServer {

void ReactPackageProvider::CreatePackage(Microsoft::ReactNative::IReactPackageBuilder& packageBuilder) {
    // One builder routine per process, shared by every instance the host builds.
    static const Microsoft::ReactNative::ReactModuleProvider moduleProvider =
        Microsoft::ReactNative::MakeModuleProvider<OrvelHttpServerModule>();
    packageBuilder.AddModule("OrvelHttpServer", moduleProvider);
    CreateEnumSerializers();
}

void ReactPackageProvider::CreateEnumSerializers() {
    Microsoft::ReactNative::JSValueEnumSerializers::Register<OrvelHttpServerError>();
}

} // namespace winrt::RNOrvelHttpServer
