// The package provider of RNOrvelApplicationService: registers the module "OrvelApplicationService" and its
// error enumeration's conversions.
#pragma once

#include "reactnative/IReactPackageProvider.h"

namespace winrt::RNOrvelApplicationService {

class ReactPackageProvider : public Microsoft::ReactNative::IReactPackageProvider {
public:
    void CreatePackage(Microsoft::ReactNative::IReactPackageBuilder& packageBuilder) override;

    // Registers the script-value conversions of the package's enumerations.
    static void CreateEnumSerializers();
};

} // namespace winrt::RNOrvelApplicationService
