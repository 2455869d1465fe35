// The package provider of RNOrvelFFmpeg.
#include "RNOrvelFFmpeg/ReactPackageProvider.h"

#include "RNOrvelFFmpeg/OrvelFFmpegError.h"
#include "RNOrvelFFmpeg/OrvelFFmpegModule.h"
#include "reactnative/ModuleProvider.h"

namespace winrt::RNOrvelFFmpeg {

void ReactPackageProvider::CreatePackage(Microsoft::ReactNative::IReactPackageBuilder& packageBuilder) {
    // One builder routine per process, shared by every instance the host builds.
    static const Microsoft::ReactNative::ReactModuleProvider moduleProvider =
        Microsoft::ReactNative::MakeModuleProvider<OrvelFFmpegModule>();
    packageBuilder.AddModule("OrvelFFmpeg", moduleProvider);
    CreateEnumSerializers();
}

void ReactPackageProvider::CreateEnumSerializers() {
    Microsoft::ReactNative::JSValueEnumSerializers::Register<OrvelFFmpegError>();
}

} // namespace winrt::RNOrvelFFmpeg
