// The package provider of RNOrvelKeyService: registers the module "OrvelKeyService".
#pragma once

#include "reactnative/IReactPackageProvider.h"

namespace winrt::RNOrvelKeyService {

class ReactPackageProvider : public Microsoft::ReactNative::IReactPackageProvider {
public:
    void CreatePackage(Microsoft::ReactNative::IReactPackageBuilder& packageBuilder) override;
};

} // namespace winrt::RNOrvelKeyService
