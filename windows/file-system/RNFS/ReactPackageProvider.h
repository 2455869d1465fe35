// The package provider of RNFS: registers the module "RNFSManager".
#pragma once

#include "reactnative/IReactPackageProvider.h"

namespace winrt::RNFS {

class ReactPackageProvider : public Microsoft::ReactNative::IReactPackageProvider {
public:
    void CreatePackage(Microsoft::ReactNative::IReactPackageBuilder& packageBuilder) override;
};

} // namespace winrt::RNFS
