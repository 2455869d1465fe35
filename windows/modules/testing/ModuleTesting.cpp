// Test support for the app's modules; see the header.
#include "testing/ModuleTesting.h"

#include "ServiceRequestClient/ServiceRequestClient.h"
#include "appservice/BackgroundActivation.h"
#include "foundation/Inspectable.h"
#include "reactnative/IReactModuleBuilder.h"
#include "reactnative/JSValueJson.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

namespace tervalo::modules::testing {

using namespace winrt::Windows::ApplicationModel::AppService;
using winrt::hstring;
using winrt::Microsoft::ReactNative::IJSValueWriter;
using winrt::Microsoft::ReactNative::IReactModuleBuilder;
using winrt::Microsoft::ReactNative::IReactPackageBuilder;
using winrt::Microsoft::ReactNative::JSValueObject;
using winrt::Microsoft::ReactNative::ReactInstance;
using winrt::Microsoft::ReactNative::ReactPromise;
using winrt::Windows::ApplicationModel::Activation::BackgroundActivatedEventArgs;
using winrt::Windows::Foundation::IInspectable;

// Surrounds the app's modules with what they need in a test. A scripted service opens a real
// connection pair, records each request and answers from a function the test can change. Modules
// run either in an instance whose methods the test calls directly, or in a full host that runs a
// script bundle and reports back through an extra module. Both put the service's connection in the
// property bag under the name the modules look up, so it has to be stored before a module needs
// it.
ValueSet Reply(std::initializer_list<std::pair<const char16_t*, IInspectable>> entries) {
    ValueSet reply;
    for (const auto& [key, value] : entries) {
        reply.Insert(key, value);
    }
    return reply;
}

ScriptedService::ScriptedService() {
    if (runtime_.path().empty()) {
        throw std::runtime_error("no runtime folder for the scripted service");
    }
    ::setenv("TERVALO_RUNTIME_DIR", runtime_.path().c_str(), 1);
    const hstring family = u"Tervalo.ModuleTest_q2x7v4m9n1c3r";
    // The app's end of the connection is handed over in the activation callback, not returned by
    // OpenAsync, so the promise carries it back to this constructor.
    std::promise<AppServiceConnection> appSide;
    endpoint_ = std::make_unique<appservice::AppServiceEndpoint>(
        family, std::vector<hstring>{u"TervaloService"},
        [&appSide](const BackgroundActivatedEventArgs& args) {
            auto instance = args.TaskInstance();
            // The deferral is taken and not completed here, so the background task that carries
            // the connection does not end when the callback returns.
            instance.GetDeferral();
            appSide.set_value(
                instance.TriggerDetails().as<AppServiceTriggerDetails>()->AppServiceConnection());
        });
    // The endpoint must be listening before OpenAsync below tries to reach it.
    endpoint_->Start();
    service_.AppServiceName(u"TervaloService");
    service_.PackageFamilyName(family);
    // Attached before the connection opens, so that no request can arrive without a handler.
    service_.RequestReceived(
        [this](const AppServiceConnection&, const AppServiceRequestReceivedEventArgs& args) {
            auto deferral = args.GetDeferral();
            ValueSet request = args.Request().Message();
            Answer answer;
            {
                // The request is recorded and the answer copied under the lock, but the answer
                // runs outside it. It can therefore take its time, or call SetAnswer or Received,
                // without a deadlock.
                std::scoped_lock lock(mutex_);
                received_.push_back(request);
                answer = answer_;
            }
            // With no answer set, or with one that returns nullopt, nothing is sent and the
            // request just completes; the sender sees a reply without a message.
            std::optional<ValueSet> reply = answer ? answer(request) : std::nullopt;
            if (reply) {
                // Waits for the response to be sent, because completing the deferral ends the
                // request.
                args.Request().SendResponseAsync(*reply).get();
            }
            deferral.Complete();
        });
    if (service_.OpenAsync().get() != AppServiceConnectionStatus::Success) {
        throw std::runtime_error("the scripted service could not connect");
    }
    // Blocks until the activation callback has delivered the app's end, so a constructed service
    // has both ends ready.
    app_ = appSide.get_future().get();
}

// Closes the connection while the endpoint it was opened through still exists.
ScriptedService::~ScriptedService() {
    service_.Close();
    endpoint_.reset();
}

// Takes effect from the next request that picks up its answer; one already being answered keeps
// its copy.
void ScriptedService::SetAnswer(Answer answer) {
    std::scoped_lock lock(mutex_);
    answer_ = std::move(answer);
}

void ScriptedService::AnswerAlways(std::optional<ValueSet> reply) {
    SetAnswer([reply](const ValueSet&) { return reply; });
}

// Closes the service's end only, which lets a test watch how the app's end notices that the
// service has gone.
void ScriptedService::Close() {
    service_.Close();
}

// Returns a copy of the list, so a test can walk it while further requests arrive.
std::vector<ValueSet> ScriptedService::Received() const {
    std::scoped_lock lock(mutex_);
    return received_;
}

std::vector<std::string> Keys(const ValueSet& message) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : message.Entries()) {
        keys.push_back(winrt::to_string(key));
    }
    return keys;
}

// Writes a value so that its kind stays visible: the number 1 gives 1, the text "1" comes out in
// quotes, and a flag gives true or false. The two bracketed markers carry no quotes, so they can't
// be mistaken for a text value.
std::string ValueText(const ValueSet& message, const char16_t* key) {
    IInspectable value = message.TryLookup(key);
    if (!value) {
        return "<missing>";
    }
    if (auto number = value.try_as<std::int32_t>()) {
        return std::to_string(*number);
    }
    if (auto flag = value.try_as<bool>()) {
        return *flag ? "true" : "false";
    }
    if (auto text = value.try_as<hstring>()) {
        return winrt::Microsoft::ReactNative::ToJsonText(JSValue(winrt::to_string(*text)));
    }
    if (auto texts = value.try_as<winrt::com_array_hstring>()) {
        JSValueArray items;
        for (const auto& item : *texts) {
            items.emplace_back(winrt::to_string(item));
        }
        return winrt::Microsoft::ReactNative::ToJsonText(JSValue(std::move(items)));
    }
    return "<another kind>";
}

// root_ is initialised from folder_, so the class must declare folder_ first. An empty path stops
// the test before the variable is set to nothing.
AppDataRoot::AppDataRoot() : root_(folder_.path().string()) {
    if (root_.empty()) {
        throw std::runtime_error("no application data folder for the test");
    }
    ::setenv("TERVALO_APPDATA_ROOT", root_.c_str(), 1);
}

AppDataRoot::~AppDataRoot() {
    ::unsetenv("TERVALO_APPDATA_ROOT");
}

// Only puts the path together; it does not create the folder.
std::string AppDataRoot::LocalFolder() const {
    return root_ + "/data/LocalState";
}

// The packages go into the settings first, because the instance is created from them.
ModuleHost::ModuleHost(Packages packages) {
    for (auto& package : packages) {
        settings_.PackageProviders().push_back(std::move(package));
    }
    instance_ = ReactInstance::Create(settings_);
}

ModuleHost::~ModuleHost() {
    instance_->Unload();
}

// Uses the same property name as FindSharedConnection, so the modules find it by their normal
// lookup.
void ModuleHost::StoreConnection(const AppServiceConnection& connection) {
    settings_.Properties().Set(SharedConnectionPropertyName(), winrt::box_value(connection));
}

// Waits up to 30 seconds. A call that never settles is recorded as a failure and yields a default
// result, so the test goes on to its own checks.
MethodCallResult ModuleHost::Call(const std::string& module, const std::string& method,
                                  JSValueArray arguments) {
    auto result = instance_->CallMethod(module, method, std::move(arguments)).Wait(std::chrono::seconds(30));
    EXPECT_TRUE(result) << module << "." << method << " was not settled";
    return result.value_or(MethodCallResult{});
}

// Shared by the test and the reporting module, which may work on different threads. The value
// stays empty until the script reports, which tells "nothing yet" from a reported null.
struct ScriptRun::Report {
    std::mutex mutex;
    std::condition_variable reported;
    std::optional<JSValue> value;
};

namespace {

// The script's way back to the test.
class ReportPackage : public IReactPackageProvider {
public:
    ReportPackage(std::shared_ptr<ScriptRun::Report> report, std::string scenario, JSValue parameters)
        : report_(std::move(report)), scenario_(std::move(scenario)), parameters_(std::move(parameters)) {}

    void CreatePackage(IReactPackageBuilder& packageBuilder) override {
        // The routine captures copies and not the package itself, so it does not depend on how
        // long the package lives.
        packageBuilder.AddModule("TestReport", [report = report_, scenario = scenario_,
                                                parameters = parameters_](IReactModuleBuilder& builder) {
            // The script gets its input as constants, so one bundle can serve several scenarios.
            builder.AddConstantProvider([scenario, parameters](const IJSValueWriter& writer) {
                writer.WriteProperty("scenario", scenario);
                writer.WriteProperty("parameters", parameters);
            });
            builder.AddMethod("report", winrt::Microsoft::ReactNative::MethodReturnType::Promise,
                              [report](winrt::Microsoft::ReactNative::IJSValueReader& reader,
                                       const IJSValueWriter& writer,
                                       const winrt::Microsoft::ReactNative::MethodResultCallback& resolve,
                                       const winrt::Microsoft::ReactNative::MethodResultCallback& reject) {
                                  JSValue value = reader.ReadValue();
                                  reader.ReadEnd();
                                  {
                                      // A later report replaces an earlier one. The lock ends
                                      // before the notification, so the woken test does not have
                                      // to wait for it.
                                      std::scoped_lock lock(report->mutex);
                                      report->value = std::move(value);
                                  }
                                  report->reported.notify_all();
                                  // Settles the script's promise only after the value is stored,
                                  // so a script that awaits it knows the report has arrived.
                                  ReactPromise<bool>(writer, resolve, reject).Resolve(true);
                              });
            return IInspectable::from(report);
        });
    }

private:
    std::shared_ptr<ScriptRun::Report> report_;
    std::string scenario_;
    JSValue parameters_;
};

} // namespace

ScriptRun::ScriptRun(Packages packages, const std::string& bundlePath, const std::string& scenario,
                     JSValue parameters)
    : report_(std::make_shared<Report>()) {
    // The changed settings are never assigned back to the host; this relies on InstanceSettings()
    // giving access to the host's own state.
    auto settings = host_.InstanceSettings();
    // The host wants folder and file apart: "tests/bundles/A.js" becomes the root "tests/bundles"
    // and the bundle "A.js".
    std::filesystem::path bundle(bundlePath);
    settings.JavaScriptBundleFile(winrt::to_hstring(bundle.filename().string()));
    settings.BundleRootPath(winrt::to_hstring(bundle.parent_path().string()));
    settings.ScriptPreludePath(winrt::to_hstring(TERVALO_PACKAGE_DIR "/NativeModulesPrelude.cjs"));
    for (auto& package : packages) {
        settings.PackageProviders().push_back(std::move(package));
    }
    settings.PackageProviders().push_back(
        std::make_shared<ReportPackage>(report_, scenario, std::move(parameters)));
}

// Waits for the unload to finish before the members are destroyed.
ScriptRun::~ScriptRun() {
    host_.UnloadInstance().get();
}

void ScriptRun::StoreConnection(const AppServiceConnection& connection) {
    host_.InstanceSettings().Properties().Set(SharedConnectionPropertyName(), winrt::box_value(connection));
}

// Loading is separate from construction so that a test can store a connection in between. A failed
// load is recorded as a test failure, and false lets the caller stop.
bool ScriptRun::Start() {
    try {
        host_.LoadInstance().get();
        return true;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the test bundle could not be started: " << error.what();
        return false;
    }
}

JSValue ScriptRun::WaitForReport(std::chrono::seconds timeout) {
    std::unique_lock lock(report_->mutex);
    // The predicate is checked before waiting, so a report that came earlier is not missed, and
    // spurious wake-ups are ignored.
    report_->reported.wait_for(lock, timeout, [&] { return report_->value.has_value(); });
    // After a timeout the text "no report" stands in for the value, so the test's comparison fails
    // with a readable message. The value is not taken out, so a second call returns it again.
    return report_->value.value_or(JSValue("no report"));
}

} // namespace tervalo::modules::testing
