// The app's own package provider.
#include "tervalo/ReactPackageProvider.h"

#include "reactnative/JSValueConverter.h"
#include "xaml/Dwm.h"

namespace tervalo::app {

using namespace winrt;

// Registers JSON value conversions for two window-manager enumerations when the package is
// created; the builder goes unused, and the static registration can also be called alone.
void ReactPackageProvider::CreatePackage(Microsoft::ReactNative::IReactPackageBuilder&) {
    CreateEnumSerializers();
}

void ReactPackageProvider::CreateEnumSerializers() {
    Microsoft::ReactNative::JSValueEnumSerializers::Register<DWMWINDOWATTRIBUTE>();
    Microsoft::ReactNative::JSValueEnumSerializers::Register<DWM_WINDOW_CORNER_PREFERENCE>();
}

} // namespace tervalo::app
