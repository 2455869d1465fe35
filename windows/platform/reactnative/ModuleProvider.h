// The builder routine of a module class: makes the module object, lets the class register its members and
// hands the object to the instance, which keeps it for its life.
#pragma once

#include "foundation/Inspectable.h"
#include "reactnative/IReactPackageProvider.h"

#include <memory>

namespace winrt::Microsoft::ReactNative {

// TModule is default-constructible and has `static void Register(IReactModuleBuilder&, const
// std::shared_ptr<TModule>&)`, which registers its members in the order the script should see them.
template <typename TModule> ReactModuleProvider MakeModuleProvider() {
    return [](IReactModuleBuilder& builder) {
        auto module = std::make_shared<TModule>();
        TModule::Register(builder, module);
        return Windows::Foundation::IInspectable::from(module);
    };
}

} // namespace winrt::Microsoft::ReactNative
