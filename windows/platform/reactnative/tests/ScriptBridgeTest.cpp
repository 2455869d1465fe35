// The script bridge with a real Node.js process: a test-only module driven by tests/bundles/BridgeTest.js.
#include "reactnative/ScriptBridge.h"

#include "foundation/Errors.h"
#include "reactnative/JSValueJson.h"
#include "reactnative/ReactNativeHost.h"
#include "win32/Win32.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace winrt::Microsoft::ReactNative;
using namespace std::chrono_literals;
using winrt::Windows::Foundation::IInspectable;

// Runs a script in a real Node.js child process against a probe module and checks both sides of
// the bridge. The scenario name travels to the script as a constant; the script calls the module
// and hands its findings to report, and the test thread waits for them. Start makes the probe, the
// instance and the bridge in that order, and teardown stops the bridge before it unloads the
// instance. Fields shared by the module thread and the test thread are guarded by a mutex. The
// last tests cover the options and the host that owns the whole chain.
constexpr auto kPatience = 60s;
const char* const kEmitter = "RCTDeviceEventEmitter";

// The module the test bundle calls. Work on other threads holds only the promise and the context.
class BridgeProbe {
public:
    // The output path is given only by the flush test, whose script must leave its findings in a
    // file because the bridge is already stopping.
    explicit BridgeProbe(std::string scenario, std::string outPath = {})
        : scenario_(std::move(scenario)), outPath_(std::move(outPath)) {}

    void Initialize(const ReactContext& context) { context_ = context; }
    // Reads only the two fields set at construction, so it needs no lock on whichever thread it is
    // called.
    void Constants(const IJSValueWriter& writer) {
        writer.WriteProperty("scenario", scenario_);
        writer.WriteProperty("outPath", outPath_);
        writer.WriteProperty("answer", 42);
        // The escapes are the two UTF-8 bytes of one accented letter. The second ends at the l,
        // which is no hexadecimal digit.
        writer.WriteProperty("greeting", "h\xc3\xa9llo");
        writer.WriteProperty("nested", JSValueObject{{"list", JSValueArray{1, "two"}}});
    }

    void echo(JSValue value, ReactPromise<JSValue> promise) { promise.Resolve(value); }
    void fail(std::string code, std::string message, ReactPromise<void> promise) {
        promise.Reject(ReactError{std::move(code), std::move(message)});
    }
    void nothing(ReactPromise<void> promise) { promise.Resolve(); }
    // With no promise there is nothing to wait for, so the text is kept under the mutex until the
    // test asks for it.
    void fireAndForget(std::string text) {
        std::scoped_lock lock(mutex_);
        forgotten_.push_back(std::move(text));
    }
    // The first operand is widened before the addition, so 2147483647 + 1 gives 2147483648 instead
    // of overflowing 32 bits.
    std::int64_t add(std::int32_t a, std::int32_t b) { return std::int64_t{a} + b; }
    JSValue syncEcho(JSValue value) { return value; }
    // Throws without touching its promise; the call is still rejected, with the method's name put
    // before the message.
    void boom(ReactPromise<bool>) { throw std::runtime_error("kaboom"); }
    bool syncBoom() { throw winrt::hresult_error(winrt::E_FAIL, "sync kaboom"); }

    // Resolves with the number of events emitted, after emitting them, so the settlement follows
    // both on the way to the script.
    void emitEvents(ReactPromise<std::int32_t> promise) {
        context_.EmitJSEvent(kEmitter, "Bare");
        context_.EmitJSEvent(kEmitter, "WithArgument", JSValueObject{{"width", 905.0}, {"height", 600.0}});
        promise.Resolve(2);
    }
    void emitFromThread(std::int32_t count, ReactPromise<bool> promise) {
        // The worker holds copies of the context and the promise and does not touch the probe.
        // Keeping threads in a vector lets a new one start without joining an earlier one.
        workers_.emplace_back([context = context_, count, promise] {
            for (std::int32_t i = 0; i < count; ++i) {
                context.EmitJSEvent(kEmitter, "Sequence", JSValueObject{{"n", i}});
            }
            // Comes after the loop on the same thread; the test relies on this to demand that all
            // events precede the settlement.
            promise.Resolve(true);
        });
    }
    void hold(std::string name, ReactPromise<std::string> promise) {
        // A second promise under a name that is still held would not replace the first, so a
        // script must use distinct names.
        held_.emplace(std::move(name), promise);
    }
    // Takes the named promises out of the map on the module thread, then settles them on a worker
    // in the requested order, with its own promise last. Names that are not held are skipped.
    void releaseAll(std::vector<std::string> order, ReactPromise<std::string> promise) {
        std::vector<std::pair<std::string, ReactPromise<std::string>>> held;
        for (const auto& name : order) {
            auto found = held_.find(name);
            if (found != held_.end()) {
                held.emplace_back(name, found->second);
                held_.erase(found);
            }
        }
        workers_.emplace_back([held = std::move(held), promise] {
            for (const auto& [name, waiting] : held) {
                waiting.Resolve(name);
            }
            promise.Resolve("released");
        });
    }
    // Events far beyond what the socket holds, then the settlement, all queued while the script is not
    // reading; then the test is told to stop the bridge.
    void flood(std::int32_t count, ReactPromise<std::string> promise) {
        // With 2000 events the padding alone comes to 8192000 bytes.
        std::string padding(4096, 'x');
        for (std::int32_t i = 0; i < count; ++i) {
            context_.EmitJSEvent(kEmitter, "Flood", JSValueObject{{"n", i}, {"padding", padding}});
        }
        // Resolved before the flag is set, so the settlement is already made when WaitForFlood
        // lets the test stop the bridge.
        promise.Resolve("last");
        {
            std::scoped_lock lock(mutex_);
            flooded_ = true;
        }
        reported_.notify_all();
    }
    // The predicate also covers a flood that finished before the wait began. The result is false
    // if 60 seconds pass without one.
    bool WaitForFlood() {
        std::unique_lock lock(mutex_);
        return reported_.wait_for(lock, kPatience, [&] { return flooded_; });
    }

    // Stores the findings and wakes the test before the script's promise is resolved, so the test
    // may already be going on at that moment.
    void report(JSValue results, ReactPromise<bool> promise) {
        {
            std::scoped_lock lock(mutex_);
            report_ = std::move(results);
        }
        reported_.notify_all();
        promise.Resolve(true);
    }

    // Returns a copy and leaves the report in place, so a second call would give the same one at
    // once. After 60 seconds without a report the result is the text "no report".
    JSValue WaitForReport() {
        std::unique_lock lock(mutex_);
        reported_.wait_for(lock, kPatience, [&] { return report_.has_value(); });
        return report_.value_or(JSValue("no report"));
    }
    std::vector<std::string> Forgotten() {
        std::scoped_lock lock(mutex_);
        return forgotten_;
    }

private:
    std::string scenario_;
    std::string outPath_;
    ReactContext context_;
    std::map<std::string, ReactPromise<std::string>> held_; // module thread only
    std::vector<std::jthread> workers_;                     // module thread only; joined on destruction
    // Guards report_, flooded_ and forgotten_, which the module thread writes and the test thread
    // reads.
    std::mutex mutex_;
    // Serves both waits; each predicate checks its own field, so a wake-up meant for the other
    // does no harm.
    std::condition_variable reported_;
    std::optional<JSValue> report_;
    bool flooded_ = false;
    std::vector<std::string> forgotten_;
};

// Registers an object that the test made beforehand, so the test can reach the same probe that the
// script calls.
class ProbePackage : public IReactPackageProvider {
public:
    explicit ProbePackage(std::shared_ptr<BridgeProbe> probe) : probe_(std::move(probe)) {}
    void CreatePackage(IReactPackageBuilder& packageBuilder) override {
        // Captures a shared pointer of its own rather than this, so the routine does not depend on
        // the package staying alive.
        packageBuilder.AddModule("BridgeProbe", [probe = probe_](IReactModuleBuilder& builder) {
            builder.AddConstantProvider([probe](const IJSValueWriter& writer) { probe->Constants(writer); });
            builder.AddMethod("echo", probe, &BridgeProbe::echo);
            builder.AddMethod("fail", probe, &BridgeProbe::fail);
            builder.AddMethod("nothing", probe, &BridgeProbe::nothing);
            builder.AddMethod("fireAndForget", probe, &BridgeProbe::fireAndForget);
            builder.AddSyncMethod("add", probe, &BridgeProbe::add);
            builder.AddSyncMethod("syncEcho", probe, &BridgeProbe::syncEcho);
            builder.AddMethod("boom", probe, &BridgeProbe::boom);
            builder.AddSyncMethod("syncBoom", probe, &BridgeProbe::syncBoom);
            builder.AddMethod("emitEvents", probe, &BridgeProbe::emitEvents);
            builder.AddMethod("emitFromThread", probe, &BridgeProbe::emitFromThread);
            builder.AddMethod("hold", probe, &BridgeProbe::hold);
            builder.AddMethod("releaseAll", probe, &BridgeProbe::releaseAll);
            builder.AddMethod("report", probe, &BridgeProbe::report);
            builder.AddMethod("flood", probe, &BridgeProbe::flood);
            // Without this initializer the probe's context would stay empty, and emitEvents,
            // emitFromThread and flood depend on it.
            builder.AddInitializer(probe, &BridgeProbe::Initialize);
            return IInspectable::from(probe);
        });
    }

private:
    std::shared_ptr<BridgeProbe> probe_;
};

ReactInstanceSettings probeSettings(const std::shared_ptr<BridgeProbe>& probe) {
    ReactInstanceSettings settings;
    settings.JavaScriptBundleFile(u"BridgeTest.js");
    // Adjacent string literals are joined by the compiler, so the macro must expand to a literal
    // and not to a variable.
    settings.BundleRootPath(
        winrt::to_hstring(TERVALO_SOURCE_DIR "/windows/platform/reactnative/tests/bundles"));
    settings.ScriptPreludePath(winrt::to_hstring(TERVALO_PACKAGE_DIR "/NativeModulesPrelude.cjs"));
    settings.PackageProviders().push_back(std::make_shared<ProbePackage>(probe));
    return settings;
}

// Signal 0 sends nothing and only checks whether the process exists. An ended child that has not
// been reaped still counts as existing, so true also means that it was reaped. The && makes sure
// that errno is read only after a failure.
bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Looks for part of a line, so the tests need not repeat whole error texts.
bool anyContains(const JSValue& lines, const std::string& text) {
    for (const auto& line : lines.AsArray()) {
        if (line.AsString().find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class ScriptBridgeTest : public ::testing::Test {
protected:
    // Can be called again within one test once the previous bridge and instance are shut down;
    // each call replaces the probe, the instance and the bridge.
    void Start(const std::string& scenario, std::chrono::milliseconds grace = 2000ms,
               std::chrono::milliseconds flushGrace = 500ms, std::string outPath = {}) {
        probe = std::make_shared<BridgeProbe>(scenario, std::move(outPath));
        instance = ReactInstance::Create(probeSettings(probe));
        ScriptBridgeOptions options = ScriptBridgeOptions::FromSettings(instance->Settings());
        options.ExitGrace = grace;
        options.FlushGrace = flushGrace;
        // The callback captures the fixture and writes to its fields, so the bridge has to be
        // stopped before the fixture goes away.
        options.OnExit = [this](const ScriptExit& exit) {
            {
                std::scoped_lock lock(mutex);
                exitedBySelf = exit;
            }
            exited.notify_all();
        };
        bridge = ScriptBridge::Start(instance, std::move(options));
    }
    void TearDown() override {
        // Both pointers are checked because an exception in Start can leave them unset. The bridge
        // goes first, so that no script is still calling an instance that is being unloaded.
        if (bridge) {
            bridge->Stop();
        }
        if (instance) {
            instance->Unload();
        }
    }

    std::shared_ptr<BridgeProbe> probe;
    std::shared_ptr<ReactInstance> instance;
    std::unique_ptr<ScriptBridge> bridge;
    std::optional<ScriptExit> WaitForOnExit() {
        std::unique_lock lock(mutex);
        exited.wait_for(lock, kPatience, [&] { return exitedBySelf.has_value(); });
        // Empties the field as it reads it, so a test that runs several scripts cannot take an
        // earlier exit for the next one.
        return std::exchange(exitedBySelf, std::nullopt);
    }

    // Declared after the bridge and so destroyed before it, which is another reason for TearDown
    // to stop the bridge explicitly.
    std::mutex mutex;
    std::condition_variable exited;
    std::optional<ScriptExit> exitedBySelf;
};

TEST_F(ScriptBridgeTest, ScriptCallsPromiseVoidAndSynchronousMethodsAndReadsConstants) {
    Start("calls");
    JSValue r = probe->WaitForReport();
    // A text under "fatal" ends the test at once and is printed, since the other findings would
    // then mean little.
    ASSERT_FALSE(r["fatal"].TryGetString()) << r["fatal"].AsString();

    // Two, three and four byte UTF-8 sequences; the last character takes a surrogate pair in a
    // JavaScript string, so it shows that pairs survive the crossing.
    EXPECT_EQ(r["echo"]["text"].AsString(), "h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x98\x80");
    EXPECT_EQ(ToJsonText(r["echo"]["list"]), "[1,2.5,-3,true,null]");
    // This is 2 to the power of 53, at the edge of the range in which a double holds every integer
    // exactly.
    EXPECT_EQ(r["echo"]["big"].AsInt64(), 9007199254740992);
    EXPECT_EQ(ToJsonText(r["echo"]["order"]), R"({"z":1,"a":2})") << "key order survives both crossings";

    EXPECT_EQ(r["rejected"]["rejected"]["code"].AsString(), "StartTCPServerFailed");
    EXPECT_EQ(r["rejected"]["rejected"]["message"].AsString(), "show file: C:\\x.mp4in Finder falied");
    EXPECT_TRUE(r["rejected"]["rejected"]["isError"].AsBoolean());
    // Checked first because null alone would not tell a promise resolved with nothing from a
    // missing member.
    EXPECT_TRUE(r["nothing"].AsObject().contains("resolved"));
    EXPECT_TRUE(r["nothing"]["resolved"].IsNull());
    EXPECT_TRUE(r["fireAndForget"].IsNull());
    EXPECT_EQ(probe->Forgotten(), std::vector<std::string>{"sent and forgotten"});

    EXPECT_EQ(r["add"].AsInt64(), 5);
    EXPECT_EQ(ToJsonText(r["syncEcho"]), R"({"nested":{"deep":[1,{"two":2}]}})");
    EXPECT_EQ(r["constants"]["answer"].AsInt64(), 42);
    EXPECT_EQ(r["constants"]["greeting"].AsString(), "h\xc3\xa9llo");
    EXPECT_EQ(ToJsonText(r["constants"]["nested"]), R"({"list":[1,"two"]})");
    EXPECT_EQ(r["constants"]["kind"].AsString(), "string");
    EXPECT_EQ(ToJsonText(r["modules"]), R"(["BridgeProbe"])");
}

TEST_F(ScriptBridgeTest, BadCallsAndFailingBodiesReachTheScriptAsErrors) {
    Start("calls");
    JSValue r = probe->WaitForReport();
    ASSERT_FALSE(r["fatal"].TryGetString()) << r["fatal"].AsString();

    struct Case {
        const char* key;
        const char* form; // "rejected" or "threw"
        const char* code;
        const char* messagePart;
    };
    const Case cases[] = {
        {"boom", "rejected", "EUNSPECIFIED", "BridgeProbe.boom failed: kaboom"},
        {"syncBoom", "threw", "EUNSPECIFIED", "BridgeProbe.syncBoom failed: sync kaboom (0x80004005)"},
        {"missingArgument", "rejected", "EINVALIDARG",
         "BridgeProbe.echo: argument 1 (a value) is missing: expects at least 1 argument, got 0"},
        {"extraArgument", "rejected", "EINVALIDARG", "BridgeProbe.echo: expects 1 argument, got 2"},
        {"wrongKind", "threw", "EINVALIDARG",
         "BridgeProbe.add: argument 1: expected a 32-bit integer, got a text"},
        {"functionArgument", "rejected", "EINVALIDARG", "argument 1 is a function"},
        {"bigintArgument", "rejected", "EINVALIDARG", "the arguments cannot be sent"},
    };
    // An asynchronous call reports its error as a rejection and a synchronous one by throwing, so
    // form selects where the script noted it. The code must match exactly, the message only in
    // part.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const JSValue& error = r[c.key][c.form];
        EXPECT_EQ(error["code"].AsString(), c.code);
        EXPECT_NE(error["message"].AsString().find(c.messagePart), std::string::npos)
            << error["message"].AsString();
    }
    EXPECT_EQ(r["nullForgiven"].AsInt64(), 4) << "null reads as 0";
    EXPECT_EQ(r["unknownMethod"].AsString(), "undefined");
    EXPECT_EQ(r["unknownModule"].AsString(), "undefined");
}

TEST_F(ScriptBridgeTest, EventsAndSettlementsFromOtherThreadsArriveInTheOrderMade) {
    Start("events");
    JSValue r = probe->WaitForReport();
    ASSERT_FALSE(r["fatal"].TryGetString()) << r["fatal"].AsString();

    EXPECT_EQ(ToJsonText(r["seen"]), R"([["Bare",0],["WithArgument",{"width":905,"height":600}],)"
                                     R"(["WithArgument",{"width":905,"height":600}]])")
        << "an event without an argument gives the listener none; a removed listener is not called";
    EXPECT_EQ(r["emitted"].AsInt64(), 2);
    const JSValueArray& sequence = r["sequenceBeforeSettlement"].AsArray();
    ASSERT_EQ(sequence.size(), 200u) << "every event came before the settlement made after them";
    // The values must run from 0 to 199 without a gap or a swap; the assertion stops at the first
    // one out of place.
    for (size_t i = 0; i < sequence.size(); ++i) {
        ASSERT_EQ(sequence[i].AsInt64(), static_cast<std::int64_t>(i));
    }
    EXPECT_EQ(ToJsonText(r["releaseOrder"]), R"(["second","first","released"])");
}

TEST_F(ScriptBridgeTest, MalformedInputIsAnsweredAndTheBridgeGoesOn) {
    Start("garbage");
    JSValue r = probe->WaitForReport();
    ASSERT_FALSE(r["fatal"].TryGetString()) << r["fatal"].AsString();

    EXPECT_EQ(r["afterGarbage"].AsString(), "still here");
    EXPECT_EQ(r["syncAfterStray"].AsInt64(), 2) << "a stray synchronous answer is skipped";
    EXPECT_EQ(r["afterVoidBadCall"].AsString(), "and here");
    // Each expected text must occur somewhere in the eight reports, and the count below rules out
    // extra ones.
    const JSValue& errors = r["errors"];
    for (const char* expected :
         {"malformed message: at offset 0", "\"id\" must be an integer", "not a JSON object",
          "unknown module \"Nope\"", "\"args\" must be an array", "BridgeProbe.add is synchronous",
          "dropped an answer for call 900004", "EINVALIDARG: BridgeProbe.fireAndForget: argument 1"}) {
        EXPECT_TRUE(anyContains(errors, expected)) << expected << " in " << ToJsonText(errors);
    }
    EXPECT_EQ(errors.AsArray().size(), 8u) << "blank lines are ignored: " << ToJsonText(errors);
}

TEST_F(ScriptBridgeTest, HostEndingEndsTheScriptCleanly) {
    Start("calls");
    probe->WaitForReport();
    // Taken while the bridge is still up, so that the process can be looked for after the stop.
    pid_t pid = bridge->ProcessId();
    bridge->Stop();
    // With a wait of 0 ms the status must already be known, so Stop itself has to see the child
    // end.
    EXPECT_EQ(bridge->WaitForExit(0ms), 0) << "the prelude exits on its own when its channels close";
    EXPECT_FALSE(bridge->IsRunning());
    EXPECT_TRUE(processGone(pid)) << "the child was reaped";
    std::scoped_lock lock(mutex);
    EXPECT_FALSE(exitedBySelf.has_value()) << "OnExit is for scripts that end by themselves";
}

TEST_F(ScriptBridgeTest, ScriptThatIgnoresTheEndIsKilled) {
    // A grace of 300 ms instead of 2 seconds keeps the test short, as this script is expected to
    // use all of it.
    Start("stuck", 300ms);
    probe->WaitForReport();
    bridge->Stop();
    // A death by signal is reported as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(bridge->WaitForExit(0ms), 128 + SIGKILL);
}

TEST_F(ScriptBridgeTest, ScriptEndingByItselfIsNoticedAndTheInstanceGoesOn) {
    struct Case {
        const char* scenario;
        int status;
        int signal;
        const char* description;
    };
    const Case cases[] = {
        {"exit", 3, 0, "exited with status 3"},
        {"throw", 1, 0, "exited with status 1"},
        {"signal", 128 + SIGKILL, SIGKILL, "was killed by signal 9 (SIGKILL)"},
    };
    for (const auto& [scenario, status, signal, description] : cases) {
        SCOPED_TRACE(scenario);
        Start(scenario);
        EXPECT_EQ(bridge->WaitForExit(kPatience), status);
        // The callback is awaited separately, so the test does not assume that it has run by the
        // time WaitForExit returns.
        auto exit = WaitForOnExit();
        ASSERT_TRUE(exit);
        EXPECT_EQ(exit->Status, status);
        EXPECT_EQ(exit->Signal, signal);
        EXPECT_EQ(exit->Description(), description);
        // The module still answers a direct call after its script has gone, so the instance does
        // not depend on the process.
        EXPECT_EQ(instance->CallSyncMethod("BridgeProbe", "add", {20, 22}).AsInt64(), 42);
        bridge->Stop();
        instance->Unload();
    }
}

TEST_F(ScriptBridgeTest, LinesQueuedBeforeAStopStillReachTheScriptInOrder) {
    // The process id in the name keeps test processes running at the same time from sharing one
    // file.
    std::string out = ::testing::TempDir() + "bridge-flush-" + std::to_string(::getpid()) + ".json";
    // Removes a leftover first, so an old result cannot make the test pass.
    std::remove(out.c_str());
    // A bound far beyond what the script needs to read everything: only a dropped line can fail this.
    Start("flush", 2000ms, kPatience, out);
    ASSERT_TRUE(probe->WaitForFlood());
    // Called while lines may still be waiting to be sent; they have to go out before the script
    // sees its input end.
    bridge->Stop();
    EXPECT_EQ(bridge->WaitForExit(0ms), 0) << "the script ended by itself once it had read everything";
    std::ifstream file(out);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(out.c_str());
    EXPECT_EQ(text, R"({"events":2000,"inOrder":true,"settlement":"last"})")
        << "every event, then the settlement made after them, and its continuation ran";
}

TEST_F(ScriptBridgeTest, ScriptThatStoppedReadingDoesNotHoldTheStop) {
    // The script never reads again and ignores SIGTERM; without the bound the stop would wait for it
    // forever behind the queued lines.
    Start("deaf", 300ms, 200ms);
    // Makes sure that the lines are queued before the stop, which is the situation the short flush
    // bound is for.
    ASSERT_TRUE(probe->WaitForFlood());
    bridge->Stop();
    EXPECT_EQ(bridge->WaitForExit(0ms), 128 + SIGKILL);
}

TEST(ScriptBridgeOptionsTest, MissingFilesAreReportedWithThePathsLookedAt) {
    ReactInstanceSettings settings;
    settings.BundleRootPath(u"/nonexistent-tervalo");
    settings.JavaScriptBundleFile(u"index.windows");
    try {
        // The bundle name is given without its ending, and the error must name the full path, with
        // ".bundle" added.
        ScriptBridgeOptions::FromSettings(settings);
        FAIL() << "a missing bundle must fail";
    } catch (const winrt::hresult_error& error) {
        EXPECT_EQ(error.code(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_NE(std::string(error.what()).find("/nonexistent-tervalo/index.windows.bundle"),
                  std::string::npos);
    }
    // The bundle can now be found, so the missing prelude is the only thing left to fail.
    settings.BundleRootPath(
        winrt::to_hstring(TERVALO_SOURCE_DIR "/windows/platform/reactnative/tests/bundles"));
    settings.JavaScriptBundleFile(u"BridgeTest.js");
    settings.ScriptPreludePath(u"/nonexistent-tervalo/prelude.cjs");
    EXPECT_THROW(ScriptBridgeOptions::FromSettings(settings), winrt::hresult_error);
}

TEST(ReactNativeHostTest, LoadsRunsAndUnloadsTheScriptAndReportsFailures) {
    auto probe = std::make_shared<BridgeProbe>("exit");
    ReactNativeHost host;
    host.InstanceSettings(probeSettings(probe));
    std::promise<int> exited;
    // A promise takes a value once and throws on a second attempt, so the handler must run a
    // single time.
    host.ScriptExited([&](const ScriptExit& exit) { exited.set_value(exit.Status); });
    ASSERT_NO_THROW(host.LoadInstance().get());
    ASSERT_TRUE(host.Instance());
    EXPECT_EQ(host.WaitForScriptExit(kPatience), 3);
    auto handled = exited.get_future();
    ASSERT_EQ(handled.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(handled.get(), 3);
    ASSERT_NO_THROW(host.UnloadInstance().get());
    EXPECT_FALSE(host.Instance());

    host.InstanceSettings().ScriptRuntimePath(u"/nonexistent-tervalo/node");
    // LoadInstance itself returns normally; the failure to start the script comes out of get and
    // shows in the status.
    auto load = host.LoadInstance();
    EXPECT_THROW(load.get(), winrt::hresult_error);
    EXPECT_EQ(load.Status(), winrt::Windows::Foundation::AsyncStatus::Error);
    EXPECT_FALSE(host.Instance()) << "a failed load leaves no instance behind";
}

// A module initializer that waits for the thread that asked for the load (as one waiting for the UI thread
// does) must not deadlock it: the load runs elsewhere.
class WaitingPackage : public IReactPackageProvider {
public:
    // A shared future can be copied, so the package, the module routine and the initializer each
    // hold one.
    explicit WaitingPackage(std::shared_future<void> go) : go_(std::move(go)) {}
    void CreatePackage(IReactPackageBuilder& packageBuilder) override {
        packageBuilder.AddModule("Waiting", [go = go_](IReactModuleBuilder& builder) {
            builder.AddInitializer([go](const ReactContext&) {
                // The wait is bounded: if LoadInstance blocked its caller, the signal would not
                // come, and after 60 seconds the exception would appear as a load error instead of
                // a hang.
                if (go.wait_for(kPatience) != std::future_status::ready) {
                    throw std::runtime_error("the caller of LoadInstance was blocked");
                }
            });
            return IInspectable();
        });
    }

private:
    std::shared_future<void> go_;
};

TEST(ReactNativeHostTest, LoadingLeavesTheCallerFreeWhileModulesInitialize) {
    std::promise<void> go;
    ReactNativeHost host;
    host.PackageProviders().push_back(std::make_shared<WaitingPackage>(go.get_future().share()));
    auto load = host.LoadInstance();
    // The initializer is still waiting for the signal given on the next line, so an instance
    // visible here would have been published too early.
    EXPECT_FALSE(host.Instance()) << "not loaded before the initializer may finish";
    go.set_value();
    ASSERT_NO_THROW(load.get());
    ASSERT_TRUE(host.Instance());
    // Separates a real success from an initializer that gave up waiting, whose failure would be
    // listed here.
    EXPECT_TRUE(host.Instance()->LoadErrors().empty());
    EXPECT_FALSE(host.IsScriptRunning()) << "no bundle, no script";
}

} // namespace
