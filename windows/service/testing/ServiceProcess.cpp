// Test support: the real TervaloService on a test-served endpoint.
#include "testing/ServiceProcess.h"

#include "package/Package.h"
#include "package/PackageManifest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tervalo::service::testing {

using namespace winrt;
using winrt::Windows::ApplicationModel::Activation::BackgroundActivatedEventArgs;
using winrt::Windows::ApplicationModel::AppService::AppServiceResponseStatus;
using winrt::Windows::ApplicationModel::AppService::AppServiceTriggerDetails;

// Runs the service program as a child process and plays the app's side of its connection, so that
// tests exchange real messages with it. The constructor makes a private folder and starts the
// endpoint before it spawns the child; the endpoint's handler then stores the connection under
// mutex_ and wakes connected_. A request waits for that connection, sends one message and blocks
// for the reply, which helpers such as replyBool unpack, recording a test failure and returning a
// fallback when a value is absent or of another kind. Destruction closes the connection, waits for
// the child, drops the endpoint and deletes the folder, in that order.
ValueSet makeMessage(std::initializer_list<std::pair<const char16_t*, MessageValue>> entries) {
    ValueSet message;
    for (const auto& [key, value] : entries) {
        std::visit(
            [&, key = key](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, int>) {
                    message.Insert(key, box_value<std::int32_t>(v));
                } else if constexpr (std::is_same_v<T, bool>) {
                    message.Insert(key, box_value(v));
                } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                    com_array_hstring items;
                    for (const auto& item : v) {
                        items.push_back(to_hstring(item));
                    }
                    message.Insert(key, box_value(items));
                } else {
                    // Both text kinds end here. A const char* stops at its first NUL, so a test
                    // that needs one inside a value passes a std::string.
                    message.Insert(key, box_value(to_hstring(std::string(v))));
                }
            },
            value);
    }
    return message;
}

namespace {
Windows::Foundation::IInspectable replyValue(const AppServiceResponse& response, const char16_t* key) {
    if (response.Message() == nullptr) {
        ADD_FAILURE() << "the reply has no message";
        return nullptr;
    }
    auto value = response.Message()->TryLookup(key);
    if (!value) {
        ADD_FAILURE() << "the reply has no \"" << to_string(key) << "\"";
    }
    return value;
}
} // namespace

bool replyBool(const AppServiceResponse& response, const char16_t* key) {
    auto value = replyValue(response, key).try_as<bool>();
    EXPECT_TRUE(value) << to_string(key) << " is not a boolean";
    return value ? *value : false;
}
int replyInt(const AppServiceResponse& response, const char16_t* key) {
    auto value = replyValue(response, key).try_as<std::int32_t>();
    EXPECT_TRUE(value) << to_string(key) << " is not an integer";
    // Unlike 0, this fallback can't pass for a size a test expects, such as the videoWidth of 0
    // for a file that is no video.
    return value ? *value : -999999;
}
std::string replyText(const AppServiceResponse& response, const char16_t* key) {
    auto value = replyValue(response, key).try_as<hstring>();
    EXPECT_TRUE(value) << to_string(key) << " is not a text";
    return value ? to_string(*value) : std::string("<missing>");
}
std::vector<std::string> replyTextArray(const AppServiceResponse& response, const char16_t* key) {
    auto value = replyValue(response, key).try_as<com_array_hstring>();
    EXPECT_TRUE(value) << to_string(key) << " is not a text array";
    std::vector<std::string> out;
    if (value) {
        for (const auto& item : *value) {
            out.push_back(to_string(item));
        }
    }
    return out;
}
// Records no failure: a reply without a message gives the same empty list as an empty message. The
// keys keep the order of Entries(), and tests compare them with ordered lists.
std::vector<std::string> replyKeys(const AppServiceResponse& response) {
    std::vector<std::string> keys;
    if (response.Message() != nullptr) {
        for (const auto& [key, value] : response.Message()->Entries()) {
            keys.push_back(to_string(key));
        }
    }
    return keys;
}

std::string ServiceProcess::packageDir() {
    return TERVALO_PACKAGE_DIR;
}

ServiceProcess::ServiceProcess(ServiceOptions options, ConnectedHandler onConnected) {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/tervalo-svc-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    folder_ = pattern;
    std::string runtime = folder_ + "/run";
    ::setenv("TERVALO_RUNTIME_DIR", runtime.c_str(), 1);

    auto manifest = tervalo::package::PackageManifest::load(packageDir());
    // The endpoint takes only programs of the package folder, and this test program lies elsewhere.
    ::setenv("TERVALO_PACKAGE_ROOT", packageDir().c_str(), 1);
    if (options.serveEndpoint) {
        endpoint_ = std::make_unique<tervalo::appservice::AppServiceEndpoint>(
            to_hstring(manifest.familyName()), std::vector<hstring>{u"TervaloService"},
            [this, onConnected = std::move(onConnected)](const BackgroundActivatedEventArgs& args) {
                auto instance = args.TaskInstance();
                instance.GetDeferral();
                auto details = instance.TriggerDetails().as<AppServiceTriggerDetails>();
                // Runs before connection_ is published and outside the lock, so once
                // waitForConnection returns a connection, the test's handler is done with it. A
                // handler that called waitForConnection itself for the first connection would sit
                // out the time-out.
                if (onConnected) {
                    onConnected(details->AppServiceConnection());
                }
                std::scoped_lock lock(mutex_);
                connection_ = details->AppServiceConnection();
                connected_.notify_all();
            });
        endpoint_->Start();
    }

    tervalo::SpawnOptions spawn;
    // The variable was set in this process above, so it is first taken out for the child and added
    // again only with an identity. This relies on a later entry for a name winning, which also
    // lets options.environment override both.
    spawn.environment = {{"TERVALO_PACKAGE_ROOT", std::nullopt},
                         {"TERVALO_DEBUG_LOG", folder_ + "/debug.log"}};
    if (options.withIdentity) {
        spawn.environment.emplace_back("TERVALO_PACKAGE_ROOT", packageDir());
    }
    for (const auto& [name, value] : options.environment) {
        spawn.environment.emplace_back(name, value);
    }
    spawn.output = tervalo::StandardStream::File(folder_ + "/stdout.txt", O_WRONLY | O_CREAT | O_TRUNC);
    child_ = tervalo::ChildProcess::Spawn(packageDir() + "/TervaloService", spawn);
}

ServiceProcess::~ServiceProcess() {
    closeConnection();
    // Only a time-out enters this branch: an optional that holds exit code 0 still counts as true.
    if (!waitForExit(std::chrono::seconds(15))) {
        ADD_FAILURE() << "TervaloService did not exit after its connection closed";
        child_->Kill();
    }
    // Members go in reverse order of declaration, so without this reset mutex_, connected_ and
    // connection_ would be destroyed before the endpoint whose handler uses them.
    endpoint_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

AppServiceConnection ServiceProcess::waitForConnection(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate covers a connection that arrived before this call, when no further
    // notification would come, as well as spurious wake-ups.
    connected_.wait_for(lock, timeout, [&] { return static_cast<bool>(connection_); });
    return connection_;
}

AppServiceResponse ServiceProcess::request(const ValueSet& message) {
    auto connection = waitForConnection();
    if (!connection) {
        ADD_FAILURE() << "the service never connected";
        return AppServiceResponse(AppServiceResponseStatus::Failure, nullptr);
    }
    auto response = connection.SendMessageAsync(message).get();
    EXPECT_EQ(response.Status(), AppServiceResponseStatus::Success);
    return response;
}

void ServiceProcess::closeConnection() {
    AppServiceConnection connection{nullptr};
    {
        std::scoped_lock lock(mutex_);
        // Only the copy is made under the lock; Close() runs without it, so it can't block the
        // endpoint's handler, which needs mutex_.
        connection = connection_;
    }
    if (connection) {
        connection.Close();
    }
}

std::optional<int> ServiceProcess::waitForExit(std::chrono::milliseconds timeout) {
    return child_->WaitFor(timeout);
}

std::string ServiceProcess::debugOutput() const {
    return readFile(folder_ + "/debug.log");
}

} // namespace tervalo::service::testing
