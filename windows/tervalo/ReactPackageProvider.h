// The app's own package provider: no module, only the conversions of the window-manager enumerations.
#pragma once

#include "reactnative/IReactPackageProvider.h"

namespace tervalo::app {

class ReactPackageProvider : public winrt::Microsoft::ReactNative::IReactPackageProvider {
public:
    void CreatePackage(winrt::Microsoft::ReactNative::IReactPackageBuilder& packageBuilder) override;
    static void CreateEnumSerializers();
};

} // namespace tervalo::app
