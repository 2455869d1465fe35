// The package provider of RNOrvelKeyBoard.
#include "RNOrvelKeyBoard/ReactPackageProvider.h"

#include "RNOrvelKeyBoard/OrvelKeyBoardModule.h"
#include "reactnative/ModuleProvider.h"

namespace winrt::RNOrvelKeyBoard {

void ReactPackageProvider::CreatePackage(Microsoft::ReactNative::IReactPackageBuilder& packageBuilder) {
    // One builder routine per process, shared by every instance the host builds.
    static const Microsoft::ReactNative::ReactModuleProvider moduleProvider =
        Microsoft::ReactNative::MakeModuleProvider<OrvelKeyBoardModule>();
    packageBuilder.AddModule("OrvelKeyBoard", moduleProvider);
}

} // namespace winrt::RNOrvelKeyBoard
