// Bridge benchmark: a promise call from the script to a native method and back, and an event from native
// code to a script listener, through the app's host and script bridge against a bare echo: a C++ program
// answering the same JSON lines over the same kind of socket to Node.js. Prints medians and ratios.
#include "foundation/ChildProcess.h"
#include "foundation/UniqueFd.h"
#include "reactnative/ModuleProvider.h"
#include "reactnative/ReactNativeHost.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace winrt::Microsoft::ReactNative;

// CLOCK_MONOTONIC has one origin for all processes of the machine, so a stamp taken here can be
// set against a reading of the same clock in another process. Setting the wall clock doesn't move
// it.
std::int64_t monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened to 64 bits before the multiplication: 12 s and 345 ns give 12000000345,
    // which 32 bits can't hold.
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The native end of the host measurement. Its methods do no work of their own, so what the script
// times is the crossing and not the callee.
class BenchEcho {
public:
    // The initializer matters as much as the two methods: emit sends through the context that
    // Initialize stores.
    static void Register(IReactModuleBuilder& builder, const std::shared_ptr<BenchEcho>& module) {
        builder.AddMethod("echo", module, &BenchEcho::echo);
        builder.AddMethod("emit", module, &BenchEcho::emit);
        builder.AddInitializer(module, &BenchEcho::Initialize);
    }
    void Initialize(const ReactContext& context) { context_ = context; }
    void echo(std::int64_t value, ReactPromise<std::int64_t> promise) { promise.Resolve(value); }
    // Each event carries the time just before its own sending, so its age in the listener doesn't
    // include the sending of the events before it. A count of zero or less sends nothing.
    void emit(std::int64_t count) {
        for (std::int64_t i = 0; i < count; ++i) {
            context_.EmitJSEvent("RCTDeviceEventEmitter", "BenchEvent", JSValue(monotonicNs()));
        }
    }

private:
    ReactContext context_;
};

class BenchPackage : public IReactPackageProvider {
public:
    void CreatePackage(IReactPackageBuilder& builder) override {
        builder.AddModule("BenchEcho", MakeModuleProvider<BenchEcho>());
    }
};

// Points descriptor 1 at a pipe while the host runs, then puts the old output back and returns
// what was written meanwhile. This process must print nothing of its own in that stretch, or it
// would end up in the result.
std::string runHost(const std::string& packageDir, const std::string& bundle) {
    int out[2];
    if (::pipe(out) != 0) {
        throw std::runtime_error("pipe");
    }
    // The script's standard output is ours: read its result line from a pipe in its place.
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[1]);
    ::setenv("BRIDGE_BENCH_MODE", "host", 1);
    {
        // The inner block destroys the host before standard output is restored. Nobody reads the
        // pipe until then, so the script's output has to fit in the pipe's buffer.
        ReactNativeHost host;
        auto settings = host.InstanceSettings();
        settings.JavaScriptBundleFile(winrt::to_hstring(bundle));
        settings.BundleRootPath(u"/");
        settings.ScriptPreludePath(winrt::to_hstring(packageDir + "/NativeModulesPrelude.cjs"));
        host.PackageProviders().push_back(std::make_shared<BenchPackage>());
        // Loading is waited for before the wait for the script's exit begins; that wait is bounded
        // at five minutes, and the unload follows in either case.
        host.LoadInstance().get();
        host.WaitForScriptExit(std::chrono::minutes(5));
        host.UnloadInstance().get();
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string result;
    char buffer[4096];
    // The end of the data comes only when no write end is open. Here out[1] was closed early, and
    // restoring descriptor 1 dropped the copy made by dup2.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    return result;
}

// Runs the same bundle under plain node, with a thread of this process in the host's place. The
// calling thread collects the script's output while the echo thread answers calls, so neither
// holds up the other.
std::string runBare(const std::string& bundle) {
    int calls[2];
    int answers[2];
    int out[2];
    // With close-on-exec, the child inherits just the ends mapped for it below. A stray copy of a
    // write end in the child could keep a reader here from seeing the end of its stream.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, calls) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answers) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("sockets");
    }
    tervalo::UniqueFd callsOurs(calls[0]), callsTheirs(calls[1]), answersOurs(answers[0]),
        answersTheirs(answers[1]), outRead(out[0]), outWrite(out[1]);
    ::setenv("BRIDGE_BENCH_MODE", "bare", 1);
    // The child finds calls on descriptor 3 and answers on 4, and its standard output goes into
    // the pipe.
    auto child = tervalo::ChildProcess::Spawn(
        "node", {bundle}, {{callsTheirs.get(), 3}, {answersTheirs.get(), 4}, {outWrite.get(), 1}});
    // The child holds its own copies now. If outWrite stayed open here, the loop that reads the
    // result would never end; if callsTheirs did, the echo's read would never return 0.
    callsTheirs.reset();
    answersTheirs.reset();
    outWrite.reset();
    // The echo: each call line is parsed and answered with a resolve line, as the host does.
    std::thread echo([&] {
        // A read may end in the middle of a line, so the rest is kept for the next one. With two
        // calls of 40 bytes and a read of 60, the first is answered and 20 bytes wait here.
        std::string pending;
        char buffer[65536];
        Json::CharReaderBuilder reader;
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        for (ssize_t n; (n = ::read(callsOurs.get(), buffer, sizeof buffer)) > 0;) {
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                Json::Value call;
                std::istringstream stream(pending.substr(0, end));
                std::string errors;
                Json::parseFromStream(reader, stream, &call, &errors);
                pending.erase(0, end + 1);
                std::string lines;
                // An emit gets no answer line. Its events are written one by one, each stamped
                // just before it is serialized, so the last isn't held back to be sent along with
                // the first.
                if (call["type"] == "emit") {
                    for (Json::Int64 i = 0; i < call["count"].asInt64(); ++i) {
                        Json::Value event;
                        event["type"] = "event";
                        event["emitter"] = "RCTDeviceEventEmitter";
                        event["name"] = "BenchEvent";
                        event["args"].append(Json::Int64(monotonicNs()));
                        std::string line = Json::writeString(writer, event) + "\n";
                        [[maybe_unused]] ssize_t w = ::write(answersOurs.get(), line.data(), line.size());
                    }
                    continue;
                }
                Json::Value answer;
                answer["type"] = "resolve";
                // The call's id goes back unchanged so that the script can match the answer to its
                // promise; the value is the first argument, as in BenchEcho::echo.
                answer["id"] = call["id"];
                answer["value"] = call["args"][0];
                lines = Json::writeString(writer, answer) + "\n";
                [[maybe_unused]] ssize_t w = ::write(answersOurs.get(), lines.data(), lines.size());
            }
        }
    });
    std::string result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(outRead.get(), buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<size_t>(n));
    }
    // The child's end closes the far side of the calls socket, which makes the echo's blocked read
    // return 0. The join has to come before this function returns, because the thread uses its
    // locals by reference.
    child->Terminate(std::chrono::seconds(2));
    callsOurs.reset();
    echo.join();
    return result;
}

// Text that isn't JSON, such as the empty output of a script that died early, throws with that
// text in the message. Nothing in main catches it, so the bench stops rather than averaging in
// zeros.
Json::Value parse(const std::string& text) {
    Json::Value value;
    std::istringstream stream(text);
    Json::CharReaderBuilder reader;
    std::string errors;
    if (!Json::parseFromStream(reader, stream, &value, &errors)) {
        throw std::runtime_error("no result from the script: " + text);
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: bridge-bench PACKAGE_DIR BUNDLE [runs]\n";
        return 2;
    }
    int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    std::vector<double> hostCall, bareCall, hostEvent, bareEvent, hostRate, bareRate, hostEventRate,
        bareEventRate;
    for (int run = 0; run < runs; ++run) {
        // Host and bare take turns within each run, so a slow drift in the machine's load falls on
        // both sides.
        Json::Value host = parse(runHost(argv[1], argv[2]));
        Json::Value bare = parse(runBare(argv[2]));
        hostCall.push_back(host["medianCallUs"].asDouble());
        bareCall.push_back(bare["medianCallUs"].asDouble());
        hostEvent.push_back(host["medianEventUs"].asDouble());
        bareEvent.push_back(bare["medianEventUs"].asDouble());
        hostRate.push_back(host["callsPerSecond"].asDouble());
        bareRate.push_back(bare["callsPerSecond"].asDouble());
        hostEventRate.push_back(host["eventsPerSecond"].asDouble());
        bareEventRate.push_back(bare["eventsPerSecond"].asDouble());
    }
    // Takes its vector by value, so sorting leaves the caller's order alone. Five values give the
    // third; four also give the third, the upper of the middle two. It needs at least one value.
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("median of %d runs; %u processors\n", runs, std::thread::hardware_concurrency());
    std::printf("%-28s %14s %14s %8s\n", "", "host bridge", "bare echo", "ratio");
    // For the two latencies a ratio above 1 means that the host bridge is slower than the echo;
    // for the two rates below 1 means that.
    std::printf("%-28s %14.1f %14.1f %8.2f\n", "promise call, median us", median(hostCall), median(bareCall),
                median(hostCall) / median(bareCall));
    std::printf("%-28s %14.0f %14.0f %8.2f\n", "promise calls per second", median(hostRate), median(bareRate),
                median(hostRate) / median(bareRate));
    std::printf("%-28s %14.1f %14.1f %8.2f\n", "event to listener, median us", median(hostEvent),
                median(bareEvent), median(hostEvent) / median(bareEvent));
    std::printf("%-28s %14.0f %14.0f %8.2f\n", "events per second", median(hostEventRate),
                median(bareEventRate), median(hostEventRate) / median(bareEventRate));
    return 0;
}
