// The package provider of RNOrvelKestrin: registers the module "OrvelKestrin".
#pragma once

#include "reactnative/IReactPackageProvider.h"

namespace winrt::RNOrvelKestrin {

class ReactPackageProvider : public Microsoft::ReactNative::IReactPackageProvider {
public:
    void CreatePackage(Microsoft::ReactNative::IReactPackageBuilder& packageBuilder) override;
};

} // namespace winrt::RNOrvelKestrin
