// The package provider of RNFS.
#include "RNFS/ReactPackageProvider.h"

#include "RNFS/RNFSManager.h"
#include "reactnative/ModuleProvider.h"

namespace winrt::RNFS {

void ReactPackageProvider::CreatePackage(Microsoft::ReactNative::IReactPackageBuilder& packageBuilder) {
    // One builder routine per process, shared by every instance the host builds.
    static const Microsoft::ReactNative::ReactModuleProvider moduleProvider =
        Microsoft::ReactNative::MakeModuleProvider<RNFSManager>();
    packageBuilder.AddModule("RNFSManager", moduleProvider);
}

} // namespace winrt::RNFS
