// The package provider of RNOrvelKeyBoard: registers the module "OrvelKeyBoard".
#pragma once

#include "reactnative/IReactPackageProvider.h"

namespace winrt::RNOrvelKeyBoard {

class ReactPackageProvider : public Microsoft::ReactNative::IReactPackageProvider {
public:
    void CreatePackage(Microsoft::ReactNative::IReactPackageBuilder& packageBuilder) override;
};

} // namespace winrt::RNOrvelKeyBoard
