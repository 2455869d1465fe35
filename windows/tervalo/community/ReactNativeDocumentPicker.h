// The document picker's package, constructed directly by the app. The picker is outside the system and not
// shipped here: the provider registers nothing.
#pragma once

#include "reactnative/IReactPackageProvider.h"

namespace winrt::ReactNativeDocumentPicker {

class ReactPackageProvider : public Microsoft::ReactNative::IReactPackageProvider {
public:
    void CreatePackage(Microsoft::ReactNative::IReactPackageBuilder&) override {}
};

} // namespace winrt::ReactNativeDocumentPicker
