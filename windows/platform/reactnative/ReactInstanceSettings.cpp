// Instance settings: plain shared fields.
#include "reactnative/ReactInstanceSettings.h"

namespace winrt::Microsoft::ReactNative {

// Keeps all settings in one State object behind a shared pointer, and the accessors read or write
// its fields directly. The setters can be const because they change the State and not the handle,
// so even a const reference can alter what other copies see. Nothing here takes a lock or checks a
// value; a wrong path shows up only when ScriptBridgeOptions::FromSettings looks for the file
// during a load.
struct ReactInstanceSettings::State {
    hstring javaScriptBundleFile;
    hstring bundleRootPath;
    bool useWebDebugger = false;
    bool useFastRefresh = false;
    bool useDeveloperSupport = false;
    // Default construction makes a real, empty bag, so each State starts with its own.
    IReactPropertyBag properties;
    std::vector<std::shared_ptr<IReactPackageProvider>> packageProviders;
    hstring scriptPreludePath;
    hstring scriptRuntimePath;
};

// Two separately constructed objects are unequal even with the same values, since operator==
// compares the State pointers.
ReactInstanceSettings::ReactInstanceSettings() : state_(std::make_shared<State>()) {}

hstring ReactInstanceSettings::JavaScriptBundleFile() const {
    return state_->javaScriptBundleFile;
}
void ReactInstanceSettings::JavaScriptBundleFile(const hstring& value) const {
    state_->javaScriptBundleFile = value;
}
hstring ReactInstanceSettings::BundleRootPath() const {
    return state_->bundleRootPath;
}
void ReactInstanceSettings::BundleRootPath(const hstring& value) const {
    state_->bundleRootPath = value;
}
bool ReactInstanceSettings::UseWebDebugger() const {
    return state_->useWebDebugger;
}
void ReactInstanceSettings::UseWebDebugger(bool value) const {
    state_->useWebDebugger = value;
}
bool ReactInstanceSettings::UseFastRefresh() const {
    return state_->useFastRefresh;
}
void ReactInstanceSettings::UseFastRefresh(bool value) const {
    state_->useFastRefresh = value;
}
bool ReactInstanceSettings::UseDeveloperSupport() const {
    return state_->useDeveloperSupport;
}
void ReactInstanceSettings::UseDeveloperSupport(bool value) const {
    state_->useDeveloperSupport = value;
}
IReactPropertyBag ReactInstanceSettings::Properties() const {
    return state_->properties;
}
// Refers to the vector inside State, so it stays valid only while some copy of these settings
// exists.
std::vector<std::shared_ptr<IReactPackageProvider>>& ReactInstanceSettings::PackageProviders() const {
    return state_->packageProviders;
}
hstring ReactInstanceSettings::ScriptPreludePath() const {
    return state_->scriptPreludePath;
}
void ReactInstanceSettings::ScriptPreludePath(const hstring& value) const {
    state_->scriptPreludePath = value;
}
hstring ReactInstanceSettings::ScriptRuntimePath() const {
    return state_->scriptRuntimePath;
}
void ReactInstanceSettings::ScriptRuntimePath(const hstring& value) const {
    state_->scriptRuntimePath = value;
}

} // namespace winrt::Microsoft::ReactNative
