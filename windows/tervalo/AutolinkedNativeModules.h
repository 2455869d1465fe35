// The packages the app links: its own modules, the community packages (activated by class name), the
// document picker, the file-system module and the localisation package, in the order the host asks them.
#pragma once

#include "reactnative/IReactPackageProvider.h"

#include <memory>
#include <vector>

namespace winrt::Microsoft::ReactNative {

// Appends the fourteen providers. A community provider that can't be activated fails with the
// activation's hresult_error, which names its class.
void RegisterAutolinkedNativeModulePackages(
    std::vector<std::shared_ptr<IReactPackageProvider>>& packageProviders);

} // namespace winrt::Microsoft::ReactNative
