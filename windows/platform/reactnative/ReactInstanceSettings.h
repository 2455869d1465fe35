// The settings an instance is built from: the script bundle, developer switches, the property bag the
// modules' context reads, and the package providers in the order the host asks them. Copies share one set
// of settings (as the platform's settings object does); set them before the instance is loaded.
#pragma once

#include "foundation/hstring.h"
#include "reactnative/IReactPackageProvider.h"
#include "reactnative/ReactPropertyBag.h"

#include <memory>
#include <vector>

namespace winrt::Microsoft::ReactNative {

class ReactInstanceSettings {
public:
    ReactInstanceSettings();

    // Bundle name, resolved in BundleRootPath: "<root>/<name>.bundle", or else "<root>/<name>" as given.
    // Empty: no script runs (the instance serves in-process calls only).
    hstring JavaScriptBundleFile() const;
    void JavaScriptBundleFile(const hstring& value) const;
    // Folder of the bundle; empty means the folder of the running program (the package folder).
    hstring BundleRootPath() const;
    void BundleRootPath(const hstring& value) const;

    // Recorded for the application object; the script runs the same way whatever they hold.
    bool UseWebDebugger() const;
    void UseWebDebugger(bool value) const;
    bool UseFastRefresh() const;
    void UseFastRefresh(bool value) const;
    bool UseDeveloperSupport() const;
    void UseDeveloperSupport(bool value) const;

    IReactPropertyBag Properties() const;
    std::vector<std::shared_ptr<IReactPackageProvider>>& PackageProviders() const;

    // Where the bridge finds what runs the bundle. The prelude defaults to "NativeModulesPrelude.cjs" beside
    // the running program, the runtime to "node" on the PATH.
    hstring ScriptPreludePath() const;
    void ScriptPreludePath(const hstring& value) const;
    hstring ScriptRuntimePath() const;
    void ScriptRuntimePath(const hstring& value) const;

    friend bool operator==(const ReactInstanceSettings& a, const ReactInstanceSettings& b) noexcept {
        return a.state_ == b.state_;
    }

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace winrt::Microsoft::ReactNative
