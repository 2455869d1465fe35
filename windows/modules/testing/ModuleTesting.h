// Test support for the app's modules: a service stand-in that answers with the replies a test chooses,
// an in-process host for module packages, and a run of a test bundle in Node.js that reports back.
#pragma once

#include "appservice/AppServiceConnection.h"
#include "appservice/AppServiceEndpoint.h"
#include "reactnative/ReactInstance.h"
#include "reactnative/ReactNativeHost.h"
#include "testing/TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tervalo::modules::testing {

using winrt::Microsoft::ReactNative::IReactPackageProvider;
using winrt::Microsoft::ReactNative::JSValue;
using winrt::Microsoft::ReactNative::JSValueArray;
using winrt::Microsoft::ReactNative::MethodCallResult;
using winrt::Windows::ApplicationModel::AppService::AppServiceConnection;
using winrt::Windows::Foundation::Collections::ValueSet;

using Packages = std::vector<std::shared_ptr<IReactPackageProvider>>;

// A reply of the given keys: ("success", true), ("socketUDPNum", 0), ...
ValueSet
Reply(std::initializer_list<std::pair<const char16_t*, winrt::Windows::Foundation::IInspectable>> entries);

// The service side of a connection in this process. Each request is recorded and answered with what the
// answer routine gives for it; nothing means the request is completed without an answer (a bad reply).
class ScriptedService {
public:
    using Answer = std::function<std::optional<ValueSet>(const ValueSet& request)>;

    ScriptedService();
    ~ScriptedService();
    ScriptedService(const ScriptedService&) = delete;
    ScriptedService& operator=(const ScriptedService&) = delete;

    // The app side, as the endpoint's activation hands it over.
    AppServiceConnection AppConnection() const { return app_; }
    void SetAnswer(Answer answer);
    void AnswerAlways(std::optional<ValueSet> reply);
    // Closes the service side: later sends on the app side get a bad reply.
    void Close();
    std::vector<ValueSet> Received() const;

private:
    tervalo::testing::TempFolder runtime_;
    std::unique_ptr<appservice::AppServiceEndpoint> endpoint_;
    AppServiceConnection service_;
    AppServiceConnection app_{nullptr};
    mutable std::mutex mutex_;
    Answer answer_;
    std::vector<ValueSet> received_;
};

// The keys of a request in order, and its values as script-like text: 4, true, "text", ["a","b"].
std::vector<std::string> Keys(const ValueSet& message);
std::string ValueText(const ValueSet& message, const char16_t* key);

// A private application data root for the test (TERVALO_APPDATA_ROOT), removed at the end.
class AppDataRoot {
public:
    AppDataRoot();
    ~AppDataRoot();
    AppDataRoot(const AppDataRoot&) = delete;
    AppDataRoot& operator=(const AppDataRoot&) = delete;
    const std::string& Root() const { return root_; }
    // The local folder's path, as the modules see it (made by the first module that asks for it).
    std::string LocalFolder() const;

private:
    tervalo::testing::TempFolder folder_;
    std::string root_;
};

// One in-process instance of the given packages; calls by name, settled or failed within a time limit.
class ModuleHost {
public:
    explicit ModuleHost(Packages packages);
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    // What the app's endpoint does with a new connection: the bag entry the modules look for.
    void StoreConnection(const AppServiceConnection& connection);
    MethodCallResult Call(const std::string& module, const std::string& method, JSValueArray arguments = {});
    std::shared_ptr<winrt::Microsoft::ReactNative::ReactInstance> Instance() const { return instance_; }

private:
    winrt::Microsoft::ReactNative::ReactInstanceSettings settings_;
    std::shared_ptr<winrt::Microsoft::ReactNative::ReactInstance> instance_;
};

// Runs a test bundle in Node.js with the given packages and a module "TestReport" whose constants
// "scenario" and "parameters" say what to run and whose report(value) hands the outcome back.
class ScriptRun {
public:
    ScriptRun(Packages packages, const std::string& bundlePath, const std::string& scenario,
              JSValue parameters = nullptr);
    // Ends the script and unloads the instance.
    ~ScriptRun();
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

    // Sets the bag entry for the connection, as the app's endpoint does; from any thread, at any time.
    void StoreConnection(const AppServiceConnection& connection);
    // Loads the instance and starts the script; false (with the reason logged) when it can't.
    bool Start();
    // The reported value, or the text "no report" after the time-out.
    JSValue WaitForReport(std::chrono::seconds timeout = std::chrono::seconds(60));

    struct Report;

private:
    winrt::Microsoft::ReactNative::ReactNativeHost host_;
    std::shared_ptr<Report> report_;
};

} // namespace tervalo::modules::testing
