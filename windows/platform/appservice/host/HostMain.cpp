// appservice-host: stands in for an app of the package that hosts the App Service "TervaloService".
// It serves the endpoint, launches the package's full-trust process and relays JSON lines: requests on
// standard input, replies and connection events on standard output.
#include "appservice/AppServiceEndpoint.h"
#include "host/JsonMessages.h"
#include "package/FullTrustProcessLauncher.h"
#include "package/Package.h"

#include <condition_variable>
#include <csignal>
#include <iostream>
#include <mutex>
#include <string>

using namespace winrt;
using namespace winrt::Windows::ApplicationModel;
using namespace winrt::Windows::ApplicationModel::AppService;
using tervalo::appservice::jsonFromValueSet;
using tervalo::appservice::toJsonLine;
using tervalo::appservice::valueSetFromJson;

namespace {

// Relays between standard input, one service connection and standard output. main starts the
// endpoint, launches the package's process, feeds each input line to Relay::handle and calls
// finish when input ends. Connections, closes and replies reach the Relay through callbacks, so
// its state is kept under a mutex and waiters are woken through a condition variable. The relay
// goes from waiting to connected to closed and does not come back from closed.
constexpr auto kConnectTimeout = std::chrono::seconds(30);
constexpr auto kDrainTimeout = std::chrono::seconds(120);
constexpr auto kExitTimeout = std::chrono::seconds(30);

// The callbacks hold a plain pointer to the relay, so it must outlive the endpoint and the
// connections that call it. Methods take mutex_ for short steps and release it before printing or
// calling into a connection.
class Relay {
public:
    void print(const Json::Value& line) { print(toJsonLine(line)); }
    void print(const std::string& line) {
        // One lock covers the text and its line end, so lines printed by different threads don't
        // mix. std::endl flushes, so a reader on a pipe gets each line at once.
        std::scoped_lock lock(outputMutex_);
        std::cout << line << std::endl;
    }
    void error(const Json::Value& id, const std::string& text) {
        Json::Value line;
        // A null id means the problem belongs to no known request, so the field is left out.
        if (!id.isNull()) {
            line["id"] = id;
        }
        line["error"] = text;
        print(line);
    }

    // The first connection is the service this host launched; any later one is another program of the
    // user, and must not take over the relay. Activations come one at a time.
    void connected(const AppServiceConnection& connection) {
        // Subscribed first so that no close is missed; a refused connection's close is not the service's.
        connection.ServiceClosed(
            [this](const AppServiceConnection& sender, const AppServiceClosedEventArgs&) {
                {
                    std::scoped_lock lock(mutex_);
                    // While no connection is stored, a close passes through: a service that goes
                    // away before it is stored still ends the relay, and the check below then
                    // refuses it.
                    if (connection_ && !(connection_ == sender)) {
                        return;
                    }
                }
                // closed() locks mutex_ itself, and a std::mutex can't be locked twice by one
                // thread, so the block above must end first.
                closed();
            });
        bool refused = false;
        {
            std::scoped_lock lock(mutex_);
            // The test and the store share one lock, so two connections can't both become the
            // first. The outcome leaves in a local because Close may raise the handler above,
            // which needs mutex_.
            refused = connection_ || isClosed_;
            if (!refused) {
                connection_ = connection;
            }
        }
        if (refused) {
            connection.Close();
            error(Json::Value(), "refused a second service connection: only the first is relayed");
            return;
        }
        Json::Value line;
        line["event"] = "connected";
        print(line);
        changed_.notify_all();
    }
    void closed() {
        {
            std::scoped_lock lock(mutex_);
            // Both the connection's close and finish() lead here; the flag makes the "closed"
            // event print once.
            if (isClosed_) {
                return;
            }
            isClosed_ = true;
        }
        Json::Value line;
        line["event"] = "closed";
        print(line);
        changed_.notify_all();
    }

    // Parses one input line and sends it; problems get an error line and nothing is sent.
    void handle(const std::string& text) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) {
            return;
        }
        Json::CharReaderBuilder builder;
        Json::Value input;
        std::string errors;
        std::istringstream stream(text);
        if (!Json::parseFromStream(builder, stream, &input, &errors) || !input.isObject()) {
            error(Json::Value(), "each line must be one JSON object: {\"id\": ..., \"message\": {...}}");
            return;
        }
        // A missing member reads as null. So {"id":7} keeps its id and fails at the conversion
        // below, with an error line carrying 7.
        Json::Value id = input["id"];
        ValueSet message;
        try {
            message = valueSetFromJson(input["message"]);
        } catch (const std::exception& e) {
            error(id, e.what());
            return;
        }
        // Comes after the conversion, so a bad message is reported without waiting for the
        // service.
        AppServiceConnection connection = waitForConnection();
        if (!connection) {
            error(id, "the service is not connected");
            return;
        }
        {
            std::scoped_lock lock(mutex_);
            // Counted before the send: a reply that completed at once would otherwise lower the
            // count first, and finish() could see 0 with a request under way.
            ++inFlight_;
        }
        // The input loop doesn't wait for the reply, so replies print in the order they complete
        // and the id matches them to requests.
        connection.SendMessageAsync(message).Completed([this, id](const auto& operation, auto) {
            AppServiceResponse response = operation.get();
            std::string line =
                "{\"id\":" + toJsonLine(id) + ",\"status\":\"" + to_string(response.Status()) +
                "\",\"message\":" +
                (response.Message() != nullptr ? jsonFromValueSet(*response.Message()) : "null") + "}";
            // Printed before the count drops, so finish() doesn't see the last request as done
            // until its line is out.
            print(line);
            {
                std::scoped_lock lock(mutex_);
                --inFlight_;
            }
            changed_.notify_all();
        });
    }

    AppServiceConnection waitForConnection() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kConnectTimeout, [&] { return static_cast<bool>(connection_) || isClosed_; });
        // connection_ stays set after a close, so isClosed_ has to decide. After a timeout
        // connection_ is still null, which the caller takes as not connected.
        return isClosed_ ? AppServiceConnection(nullptr) : connection_;
    }
    // At the end of input: replies still on their way are printed before the connection closes.
    void finish() {
        AppServiceConnection connection{nullptr};
        {
            std::unique_lock lock(mutex_);
            // A close ends the wait early; otherwise it gives up after kDrainTimeout even if
            // replies are outstanding.
            changed_.wait_for(lock, kDrainTimeout, [&] { return inFlight_ == 0 || isClosed_; });
            connection = connection_;
        }
        if (connection) {
            connection.Close();
        }
        // Covers the case where no connection ever came; does nothing if the close was already
        // reported.
        closed();
    }

private:
    std::mutex outputMutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    AppServiceConnection connection_{nullptr};
    bool isClosed_ = false;
    int inFlight_ = 0;
};

} // namespace

int main() {
    // With the signal ignored, a write to a closed pipe or socket fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Declared before the endpoint so that it is destroyed after it.
    Relay relay;
    try {
        Package package = Package::Current();
        std::vector<hstring> services;
        for (const auto& name : package.Manifest().appServices) {
            services.push_back(to_hstring(name));
        }
        tervalo::appservice::AppServiceEndpoint endpoint(
            package.Id().FamilyName(), services,
            [&relay](const Activation::BackgroundActivatedEventArgs& args) {
                auto instance = args.TaskInstance();
                // The deferral is not completed, so the background task stays open after this
                // handler returns.
                instance.GetDeferral();
                relay.connected(
                    instance.TriggerDetails().as<AppServiceTriggerDetails>()->AppServiceConnection());
            });
        // Started before the launch, so the service finds the endpoint when it connects.
        endpoint.Start();
        FullTrustProcessLauncher::LaunchFullTrustProcessForCurrentAppAsync().get();
        for (std::string line; std::getline(std::cin, line);) {
            relay.handle(line);
        }
        relay.finish();
        // Comes after finish() has closed the connection, which is the service's cue to exit.
        if (!FullTrustProcessLauncher::WaitForLaunchedProcesses(kExitTimeout)) {
            std::cerr << "appservice-host: the service did not exit" << std::endl;
            return 1;
        }
    } catch (const hresult_error& e) {
        std::cerr << "appservice-host: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
