// The element in which the script draws: binding a React Native host to it loads the host's instance,
// which starts the bundle. Nothing is drawn here.
#pragma once

#include "reactnative/ReactNativeHost.h"
#include "xaml/UIElements.h"

#include <memory>
#include <string>

namespace winrt::Microsoft::ReactNative {

class ReactRootView : public Windows::UI::Xaml::FrameworkElement {
public:
    std::shared_ptr<Microsoft::ReactNative::ReactNativeHost> ReactNativeHost() const { return host_; }
    // Binding a host that has no instance yet starts loading it; a failed load is logged.
    void ReactNativeHost(std::shared_ptr<Microsoft::ReactNative::ReactNativeHost> host);

    hstring ComponentName() const { return componentName_; }
    void ComponentName(hstring value) { componentName_ = std::move(value); }

private:
    std::shared_ptr<Microsoft::ReactNative::ReactNativeHost> host_;
    hstring componentName_;
};

} // namespace winrt::Microsoft::ReactNative
