// The in-process host: loading packages in order, calling methods by name, settlements, events, constants,
// conversions, the property bag and unloading.
#include "reactnative/ReactInstance.h"

#include "foundation/Errors.h"
#include "reactnative/JSValueJson.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace winrt::Microsoft::ReactNative;
using namespace std::chrono_literals;
using winrt::Windows::Foundation::IInspectable;

// Drives a ReactInstance inside the test process through a package with one probe module, and
// checks what comes back. The fixture creates the instance from its settings and keeps a handle to
// the probe object and a counter, which the module's routine and constant provider fill in. Tests
// call methods by name and block until the call settles, then read the fields that the module
// thread wrote. Unloading ends each fixture test. The tests after the fixture's build their own
// instance, a bare module builder or a property bag.
constexpr auto kPatience = 30s;

// SetUp registers a conversion for this enumeration, so it can be a result; the value -40 crosses
// as a number, not as a name.
enum class ProbeError : std::int32_t { StartTCPServerFailed = -40, Other = -1 };
// Must stay without a registration: a test relies on the conversion of its value failing.
enum class NeverRegistered : std::int32_t { Member = 1 };

struct VideoInfo {
    std::string videoPath;
    // Needs 64 bits: the probe returns 3000000000, which is above the 32-bit maximum of
    // 2147483647.
    std::int64_t videoSize = 0;
    std::int32_t thumbnailWidth = 0;
};
// The order of the members here is the order a test expects in the JSON text, so moving one breaks
// that comparison.
JSValue ToJSValue(const VideoInfo& info) {
    return JSValueObject{{"videoPath", info.videoPath},
                         {"videoSize", info.videoSize},
                         {"thumbnailWidth", info.thumbnailWidth}};
}

// A module with a method of each kind; it notes on which thread it is called.
class Probe {
public:
    // Keeps the context that notify, bag and emit use later, so it has to run before any of them
    // is called.
    void Initialize(const ReactContext& context) {
        context_ = context;
        // Only noted here and checked later on the test thread, once Create has returned.
        initializedOnModuleThread_ = context.JSDispatcher().HasThreadAccess();
    }
    // Sends every converted argument back in one array, so a single comparison shows how each
    // parameter type was read.
    void kinds(std::int32_t i, bool b, std::string s, JSValue v, JSValueObject o,
               std::map<std::string, std::string> m, std::vector<std::string> list,
               ReactPromise<JSValue> promise) {
        // A std::map iterates in key order, so members sent as n, b, z come back as b, n, z.
        JSValueObject texts;
        for (const auto& [key, text] : m) {
            texts[key] = text;
        }
        // The qualified name is needed because the VideoInfo overload in this namespace hides the
        // library's function, and a vector of std::string does not lead argument-dependent lookup
        // to it.
        promise.Resolve(JSValueArray{i, b, s, v, o, texts, winrt::Microsoft::ReactNative::ToJSValue(list)});
    }
    // Makes three settlements in a row; the caller must see the first and nothing of the other
    // two.
    void settleTwice(ReactPromise<std::string> promise) {
        promise.Resolve("first");
        promise.Reject(ReactError{"late", "ignored"});
        promise.Resolve("second");
    }
    // The exception leaves the method after the promise is resolved, so it must not turn the
    // result into a rejection.
    void settleThenThrow(ReactPromise<std::string> promise) {
        promise.Resolve("settled");
        throw std::runtime_error("after the settlement");
    }
    // The lambda copies the promise and the text because both parameters are gone once the method
    // returns. Assigning to worker_ joins a thread left from an earlier call.
    void fromThread(std::string text, ReactPromise<std::string> promise) {
        worker_ = std::jthread([promise, text] { promise.Resolve(text + " from a worker"); });
    }
    // Lets its promise go without settling it, which leaves the caller with a pending call.
    void never(ReactPromise<bool>) {}
    // Gives an explicitly empty code, which must arrive empty; failsWithMessage gives no code at
    // all and gets the unspecified one.
    void fails(ReactPromise<void> promise) { promise.Reject(ReactError{"", "AppServiceConnection is null"}); }
    void failsWithMessage(ReactPromise<void> promise) { promise.Reject("plain message"); }
    void record(ReactPromise<VideoInfo> promise) { promise.Resolve({"C:\\v.mp4", 3'000'000'000, 320}); }
    void enumResult(ReactPromise<ProbeError> promise) { promise.Resolve(ProbeError::StartTCPServerFailed); }
    void unregisteredEnum(ReactPromise<NeverRegistered> promise) { promise.Resolve(NeverRegistered::Member); }
    // Passes on the raw number, so a value that is no member of the enumeration can be seen to
    // arrive unchanged.
    void enumArgument(ProbeError error, ReactPromise<std::int32_t> promise) {
        promise.Resolve(static_cast<std::int32_t>(error));
    }
    // Without a promise parameter the call ends as Returned rather than Resolved, and the caller
    // learns no value.
    void notify(std::string text) {
        last_ = text;
        onModuleThread_ = context_.JSDispatcher().HasThreadAccess();
    }
    bool throwsHresult(std::string) { throw winrt::hresult_error(winrt::E_ACCESSDENIED, "denied"); }
    std::string bag(std::string name) {
        auto key =
            ReactPropertyBagHelper::GetName(ReactPropertyBagHelper::GetNamespace("RegistryChannel"), name);
        auto value = context_.Properties().Get(key).try_as<std::string>();
        return value ? *value : "<none>";
    }
    // Covers an event without an argument, with a value and with a writer on the calling thread,
    // then one from another thread. The promise is resolved after the last event, so a settled
    // call means that all four were emitted.
    void emit(ReactPromise<void> promise) {
        context_.EmitJSEvent("RCTDeviceEventEmitter", "Bare");
        context_.EmitJSEvent("RCTDeviceEventEmitter", "Value", JSValue(7));
        context_.EmitJSEvent("RCTDeviceEventEmitter", "Written",
                             [](const IJSValueWriter& writer) { writer.WriteProperty("width", 905.0); });
        // A local copy lets the worker hold a context of its own instead of reaching the member
        // through this.
        auto context = context_;
        worker_ = std::jthread([context, promise] {
            context.EmitJSEvent("Other", "FromThread");
            promise.Resolve();
        });
    }

    ReactContext context_;
    bool initializedOnModuleThread_ = false;
    std::string last_;
    bool onModuleThread_ = false;
    // A jthread joins when it is destroyed; as the last member it does so before the other fields
    // go.
    std::jthread worker_;
};

using ModuleRoutine = std::function<IInspectable(IReactModuleBuilder&)>;

// Registers its modules in the order of the list, which the tests of build order and of duplicate
// names depend on.
class Package : public IReactPackageProvider {
public:
    explicit Package(std::vector<std::pair<std::string, ModuleRoutine>> modules)
        : modules_(std::move(modules)) {}
    void CreatePackage(IReactPackageBuilder& builder) override {
        for (const auto& [name, routine] : modules_) {
            builder.AddModule(name, routine);
        }
    }

private:
    std::vector<std::pair<std::string, ModuleRoutine>> modules_;
};

// The routine makes the module object, as a real one does; the test keeps a handle to it in probeSlot.
ModuleRoutine probeRoutine(std::shared_ptr<Probe>* probeSlot, int* constantCalls) {
    // Both captures are raw pointers to fields of the fixture. The constant provider uses the
    // counter after the build as well, so the fixture must outlive the instance's use of them.
    return [probeSlot, constantCalls](IReactModuleBuilder& builder) {
        auto probe = std::make_shared<Probe>();
        *probeSlot = probe;
        // This provider and the one added after the methods both write "first". The later value
        // wins, but the member keeps its first place, giving first, then second.
        builder.AddConstantProvider([constantCalls](const IJSValueWriter& writer) {
            ++*constantCalls;
            writer.WriteProperty("first", 1);
        });
        // The parameter list of the member function decides how arguments are read and checked, so
        // changing a signature in Probe changes the expected error texts too.
        builder.AddMethod("kinds", probe, &Probe::kinds);
        builder.AddMethod("settleTwice", probe, &Probe::settleTwice);
        builder.AddMethod("settleThenThrow", probe, &Probe::settleThenThrow);
        builder.AddMethod("fromThread", probe, &Probe::fromThread);
        builder.AddMethod("never", probe, &Probe::never);
        builder.AddMethod("fails", probe, &Probe::fails);
        builder.AddMethod("failsWithMessage", probe, &Probe::failsWithMessage);
        builder.AddMethod("record", probe, &Probe::record);
        builder.AddMethod("enumResult", probe, &Probe::enumResult);
        builder.AddMethod("unregisteredEnum", probe, &Probe::unregisteredEnum);
        builder.AddMethod("enumArgument", probe, &Probe::enumArgument);
        builder.AddMethod("notify", probe, &Probe::notify);
        // Synchronous methods return their value directly and take no promise; calling one through
        // CallMethod is refused.
        builder.AddSyncMethod("throwsHresult", probe, &Probe::throwsHresult);
        builder.AddSyncMethod("bag", probe, &Probe::bag);
        builder.AddMethod("emit", probe, &Probe::emit);
        builder.AddConstantProvider([](const IJSValueWriter& writer) {
            writer.WriteProperty("second", "two");
            writer.WriteProperty("first", "overridden");
        });
        // The position after the methods does not matter to them: the fixture's tests call methods
        // only after Create has returned, and the initializer has run by then.
        builder.AddInitializer(probe, &Probe::Initialize);
        return IInspectable::from(probe);
    };
}

class ReactInstanceTest : public ::testing::Test {
protected:
    // Registers the enumeration before any call can return one, then creates the instance, which
    // runs the probe routine and so fills probe.
    void SetUp() override {
        JSValueEnumSerializers::Register<ProbeError>();
        settings.PackageProviders().push_back(
            std::make_shared<Package>(std::vector<std::pair<std::string, ModuleRoutine>>{
                {"Probe", probeRoutine(&probe, &constantCalls)}}));
        instance = ReactInstance::Create(settings);
    }
    // The unload test has already unloaded the instance by this point, so there this is a second
    // Unload.
    void TearDown() override { instance->Unload(); }

    // Turns the asynchronous call into a blocking one. If nothing settles within 30 seconds it
    // records a failure and returns a default result, so the test goes on instead of reading an
    // empty optional.
    MethodCallResult Call(const std::string& method, JSValueArray arguments = {}) {
        auto result = instance->CallMethod("Probe", method, std::move(arguments)).Wait(kPatience);
        EXPECT_TRUE(result) << method << " was not settled";
        return result.value_or(MethodCallResult{});
    }

    // Stays reachable after Create because a test stores a property later and expects the running
    // module to see it.
    ReactInstanceSettings settings;
    // One more owner of the module object; it has to be reset before a test can watch the object
    // being released.
    std::shared_ptr<Probe> probe;
    int constantCalls = 0;
    // Declared last and so destroyed first, while the slot and the counter that the routine points
    // to still exist.
    std::shared_ptr<ReactInstance> instance;
};

// The sixth parameter is a map of texts, so 320 becomes "320", false becomes "false" and null
// becomes an empty text. The plain JSValue and the object pass through with their kinds intact.
TEST_F(ReactInstanceTest, ReadsEveryArgumentKindInOrder) {
    auto result =
        Call("kinds", {7, true, "text", JSValueArray{1}, JSValueObject{{"k", "v"}},
                       JSValueObject{{"n", 320}, {"b", false}, {"z", nullptr}}, JSValueArray{"a", nullptr}});
    ASSERT_EQ(result.Outcome, CallOutcome::Resolved) << result.Error.Message;
    EXPECT_EQ(ToJsonText(result.Value),
              R"([7,true,"text",[1],{"k":"v"},{"b":"false","n":"320","z":""},["a",""]])");

    // Each null takes the empty value of its parameter type: 0, false, an empty text, object, map
    // or list. Only the JSValue parameter keeps it as null.
    result = Call("kinds", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    ASSERT_EQ(result.Outcome, CallOutcome::Resolved) << result.Error.Message;
    EXPECT_EQ(ToJsonText(result.Value), R"([0,false,"",null,{},{},[]])") << "null reads forgivingly";
}

// The table counts arguments from 0 and the messages from 1, so index 4 is reported as argument 5.
// The value 2147483648 is one more than a 32-bit integer can hold.
TEST_F(ReactInstanceTest, WrongArgumentsAreBadCallsNamingTheMethod) {
    // Every entry here is acceptable, so a rejection can come only from the one argument a case
    // replaces.
    const JSValueArray good{7, true, "t", 1, JSValueObject{}, JSValueObject{}, JSValueArray{}};
    struct Case {
        size_t index;
        JSValue value;
        const char* message;
    };
    const Case cases[] = {
        {0, "7", "argument 1: expected a 32-bit integer, got a text"},
        {0, 2147483648.0, "argument 1: 2147483648 is not a 32-bit integer"},
        {1, 1, "argument 2: expected a boolean, got a number"},
        {2, 5, "argument 3: expected a text, got a number"},
        {4, JSValueArray{}, "argument 5: expected an object, got an array"},
        {5, JSValueObject{{"k", JSValueObject{}}},
         "argument 6, member \"k\": expected a text, got an object"},
        {6, JSValueArray{"a", 1}, "argument 7, item 1: expected a text, got a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh copy for each case keeps an earlier wrong value from being reported again.
        JSValueArray arguments = good;
        arguments[c.index] = c.value;
        auto result = Call("kinds", arguments);
        EXPECT_EQ(result.Outcome, CallOutcome::Rejected);
        EXPECT_EQ(result.Error.Code, ReactErrorCode::InvalidArgument);
        EXPECT_EQ(result.Error.Message, std::string("Probe.kinds: ") + c.message);
    }
    // Arguments are read in order, so the first gap is reported: with two given, the third is
    // missing and the text says "at least 3", not 7.
    auto tooFew = Call("kinds", {1, true});
    EXPECT_EQ(tooFew.Error.Message,
              "Probe.kinds: argument 3 (a text) is missing: expects at least 3 arguments, got 2");
    // The surplus is reported with the exact count, although all seven expected arguments are
    // good.
    JSValueArray tooMany = good;
    tooMany.push_back(0);
    EXPECT_EQ(Call("kinds", tooMany).Error.Message, "Probe.kinds: expects 7 arguments, got 8");
}

TEST_F(ReactInstanceTest, PromiseSettlesOnceWhateverTheMethodDoes) {
    auto twice = Call("settleTwice");
    EXPECT_EQ(twice.Outcome, CallOutcome::Resolved);
    EXPECT_EQ(twice.Value.AsString(), "first");
    auto thrown = Call("settleThenThrow");
    EXPECT_EQ(thrown.Outcome, CallOutcome::Resolved) << "the settlement made before the failure stands";
    EXPECT_EQ(Call("fromThread", {"hi"}).Value.AsString(), "hi from a worker");

    // Goes past the Call helper, which would wait the full 30 seconds and record a failure.
    auto never = instance->CallMethod("Probe", "never", {});
    // Shows only that nothing settled within 50 ms; a longer wait would slow every run.
    EXPECT_FALSE(never.Wait(50ms)) << "a promise the module never settles stays pending";
}

TEST_F(ReactInstanceTest, RejectionsCarryCodeAndMessage) {
    auto empty = Call("fails");
    EXPECT_EQ(empty.Outcome, CallOutcome::Rejected);
    EXPECT_EQ(empty.Error.Code, "");
    EXPECT_EQ(empty.Error.Message, "AppServiceConnection is null");
    auto plain = Call("failsWithMessage");
    EXPECT_EQ(plain.Error.Code, ReactErrorCode::Unspecified);
    EXPECT_EQ(plain.Error.Message, "plain message");
}

TEST_F(ReactInstanceTest, ResultsOfRecordsAndEnumerationsAreConverted) {
    // In the raw string the two backslashes are JSON escaping; the path itself holds one.
    EXPECT_EQ(ToJsonText(Call("record").Value),
              R"({"videoPath":"C:\\v.mp4","videoSize":3000000000,"thumbnailWidth":320})");
    EXPECT_EQ(ToJsonText(Call("enumResult").Value), "-40");
    EXPECT_EQ(Call("enumArgument", {7}).Value.AsInt64(), 7) << "any integer reads as the enumeration";
    // The conversion fails after the method has already called Resolve, and the caller gets a
    // rejection rather than a call that stays pending.
    auto unregistered = Call("unregisteredEnum");
    EXPECT_EQ(unregistered.Outcome, CallOutcome::Rejected);
    EXPECT_NE(unregistered.Error.Message.find("no script-value conversion is registered"), std::string::npos);
}

// The fields of the probe are read without a lock, which works because Call returns only after the
// method has run on the module thread.
TEST_F(ReactInstanceTest, MethodsRunOnTheModuleThreadAndVoidMethodsReturn) {
    EXPECT_TRUE(probe->initializedOnModuleThread_);
    auto result = Call("notify", {"hello"});
    EXPECT_EQ(result.Outcome, CallOutcome::Returned);
    EXPECT_EQ(probe->last_, "hello");
    EXPECT_TRUE(probe->onModuleThread_);
}

// The calls pass no arguments although notify and bag each take one, so the kind of the method
// must be checked before its arguments for these messages to appear.
TEST_F(ReactInstanceTest, CallsOfTheWrongKindOrToUnknownNamesAreRefused) {
    struct Case {
        const char* module;
        const char* method;
        bool synchronous;
        const char* message;
    };
    const Case cases[] = {
        {"Nope", "x", false, "unknown module \"Nope\""},
        {"Probe", "nope", false, "the module \"Probe\" has no method \"nope\""},
        {"Probe", "bag", false, "Probe.bag is synchronous"},
        {"Probe", "notify", true, "Probe.notify is not synchronous"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A refused synchronous call throws, while a refused asynchronous one comes back as a
        // settled result with the same code and message.
        if (c.synchronous) {
            try {
                instance->CallSyncMethod(c.module, c.method, {});
                ADD_FAILURE() << "expected a ReactCallError";
            } catch (const ReactCallError& error) {
                EXPECT_EQ(error.Error().Code, ReactErrorCode::InvalidCall);
                EXPECT_EQ(error.Error().Message, c.message);
            }
            continue;
        }
        auto result = instance->CallMethod(c.module, c.method, {}).Wait(kPatience);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->Error.Code, ReactErrorCode::InvalidCall);
        EXPECT_EQ(result->Error.Message, c.message);
    }
    try {
        // A failure inside the method is Unspecified, not InvalidCall, and its message joins the
        // method name, the error text and E_ACCESSDENIED in hexadecimal.
        instance->CallSyncMethod("Probe", "throwsHresult", {"x"});
        ADD_FAILURE() << "expected a ReactCallError";
    } catch (const ReactCallError& error) {
        EXPECT_EQ(error.Error().Code, ReactErrorCode::Unspecified);
        EXPECT_EQ(error.Error().Message, "Probe.throwsHresult failed: denied (0x80070005)");
    }
}

TEST_F(ReactInstanceTest, ContextReadsTheSettingsPropertyBag) {
    auto key = ReactPropertyBagHelper::GetName(ReactPropertyBagHelper::GetNamespace(u"RegistryChannel"),
                                               u"AppServiceConnection");
    EXPECT_EQ(instance->CallSyncMethod("Probe", "bag", {"AppServiceConnection"}).AsString(), "<none>");
    static_cast<void>(settings.Properties().Set(key, winrt::box_value(std::string("connection"))));
    EXPECT_EQ(instance->CallSyncMethod("Probe", "bag", {"AppServiceConnection"}).AsString(), "connection");
    EXPECT_TRUE(probe->context_.Properties() == settings.Properties());
}

// The fourth event comes from a worker thread, so the observer and the checks both take the mutex
// around seen.
TEST_F(ReactInstanceTest, EventsReachObserversInOrderWithOrWithoutArgument) {
    std::mutex mutex;
    std::vector<std::string> seen;
    auto token = instance->AddEventObserver([&](const JSEvent& event) {
        std::scoped_lock lock(mutex);
        seen.push_back(event.EmitterName + "/" + event.EventName + "/" +
                       (event.Argument ? ToJsonText(*event.Argument) : "none"));
    });
    EXPECT_EQ(Call("emit").Outcome, CallOutcome::Resolved);
    {
        // The inner block gives the mutex back before the next call, so an observer that still ran
        // could not block on it.
        std::scoped_lock lock(mutex);
        EXPECT_EQ(seen, (std::vector<std::string>{
                            "RCTDeviceEventEmitter/Bare/none", "RCTDeviceEventEmitter/Value/7",
                            R"(RCTDeviceEventEmitter/Written/{"width":905})", "Other/FromThread/none"}));
    }
    instance->RemoveEventObserver(token);
    // The same four events are emitted again; a count that stays at 4 proves that the observer is
    // gone.
    EXPECT_EQ(Call("emit").Outcome, CallOutcome::Resolved);
    std::scoped_lock lock(mutex);
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(ReactInstanceTest, ConstantsAreGatheredOnceAndMerged) {
    EXPECT_EQ(ToJsonText(JSValue(instance->Constants("Probe"))), R"({"first":"overridden","second":"two"})");
    // A second read must not run the providers again, which the counter then confirms with 1.
    static_cast<void>(instance->Constants("Probe"));
    EXPECT_EQ(constantCalls, 1);
    EXPECT_THROW(instance->Constants("Nope"), ReactCallError);
}

TEST_F(ReactInstanceTest, UnloadRunsQueuedCallsThenReleasesModulesAndRefusesNewCalls) {
    std::weak_ptr<Probe> watched = probe;
    // Drops the test's own handle; otherwise the weak pointer could not expire whatever Unload
    // does.
    probe.reset();
    auto queued = instance->CallMethod("Probe", "settleTwice", {});
    instance->Unload();
    // A wait of 0 ms does not block, so the queued call must have settled before Unload returned.
    ASSERT_TRUE(queued.Wait(0ms));
    EXPECT_EQ(queued.Wait(0ms)->Value.AsString(), "first");
    EXPECT_TRUE(watched.expired()) << "the module object is released by Unload";
    // A call made after Unload settles at once with its own code instead of staying pending; the
    // list of module names remains readable.
    auto late = instance->CallMethod("Probe", "settleTwice", {}).Wait(kPatience);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->Error.Code, ReactErrorCode::Unloaded);
    EXPECT_EQ(instance->ModuleNames(), std::vector<std::string>{"Probe"});
}

TEST(ReactInstanceLoadTest, ModulesAreBuiltInProviderOrderAndFailuresAreContained) {
    std::vector<std::string> order;
    // Makes routines that note their build and initialization in order, so one list shows the
    // whole sequence across both packages.
    auto routine = [&order](std::string name, bool fails) -> ModuleRoutine {
        return [&order, name, fails](IReactModuleBuilder& builder) -> IInspectable {
            order.push_back("build " + name);
            // Registered before the throwing initializer, so "init B" is noted even though B fails
            // right afterwards.
            builder.AddInitializer([&order, name](const ReactContext&) { order.push_back("init " + name); });
            builder.AddMethod("m", MethodReturnType::Promise,
                              [](IJSValueReader&, const IJSValueWriter&, const MethodResultCallback&,
                                 const MethodResultCallback&) {});
            builder.AddInitializer([name](const ReactContext&) {
                if (name == "B") {
                    throw std::runtime_error("initializer bug");
                }
            });
            // Fails only after its members were registered, so a half-filled builder must be
            // discarded: "init Broken" does not appear and Members gives null.
            if (fails) {
                throw std::runtime_error("builder bug");
            }
            return nullptr;
        };
    };
    ReactInstanceSettings settings;
    settings.PackageProviders().push_back(
        std::make_shared<Package>(std::vector<std::pair<std::string, ModuleRoutine>>{
            {"A", routine("A", false)}, {"B", routine("B", false)}}));
    settings.PackageProviders().push_back(
        std::make_shared<Package>(std::vector<std::pair<std::string, ModuleRoutine>>{
            {"Broken", routine("Broken", true)}, {"A", routine("A2", false)}, {"C", routine("C", false)}}));
    auto instance = ReactInstance::Create(settings);

    EXPECT_EQ(instance->ModuleNames(), (std::vector<std::string>{"A", "B", "C"}));
    // All modules are built before the first initializer runs. "build A2" is absent, so the second
    // registration of A is refused without running its routine, and "init C" shows that B's
    // failure stops nobody else.
    EXPECT_EQ(order, (std::vector<std::string>{"build A", "build B", "build Broken", "build C", "init A",
                                               "init B", "init C"}));
    const auto* members = instance->Members("A");
    ASSERT_NE(members, nullptr);
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[0].Kind, ModuleMemberKind::Initializer);
    EXPECT_EQ((*members)[1].Kind, ModuleMemberKind::Method);
    EXPECT_EQ((*members)[1].ReturnType, MethodReturnType::Promise);
    EXPECT_EQ(instance->Members("Broken"), nullptr);
    // Errors stand in the order they arose: two while the modules were built, then the one from an
    // initializer.
    auto errors = instance->LoadErrors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "the module \"Broken\" could not be created: builder bug");
    EXPECT_EQ(errors[1], "the module \"A\" is registered twice; the first registration is kept");
    EXPECT_EQ(errors[2], "an initializer of \"B\" failed: initializer bug");
}

// Synchronous and asynchronous methods share one set of names, so "f" cannot be registered again
// as the other kind. An empty name and an empty delegate are refused too.
TEST(ModuleBuilderTest, RefusesEmptyAndRepeatedRegistrations) {
    IReactModuleBuilder builder("M");
    builder.AddSyncMethod("f", [](IJSValueReader&, const IJSValueWriter&) {});
    EXPECT_THROW(builder.AddMethod("f", MethodReturnType::Void,
                                   [](IJSValueReader&, const IJSValueWriter&, const MethodResultCallback&,
                                      const MethodResultCallback&) {}),
                 std::invalid_argument);
    EXPECT_THROW(builder.AddSyncMethod("", [](IJSValueReader&, const IJSValueWriter&) {}),
                 std::invalid_argument);
    EXPECT_THROW(builder.AddInitializer(InitializerDelegate()), std::invalid_argument);
}

TEST(ReactPropertyBagTest, StoresAnyObjectByKeyAndReturnsThePrevious) {
    IReactPropertyBag bag = ReactPropertyBagHelper::CreatePropertyBag();
    auto ns = ReactPropertyBagHelper::GetNamespace(u"RegistryChannel");
    auto key = ReactPropertyBagHelper::GetName(ns, u"AppServiceConnection");
    // Built separately and from narrow strings, yet equal to key: namespace and name decide, not
    // the object or the literal type.
    auto sameKey = ReactPropertyBagHelper::GetName(ReactPropertyBagHelper::GetNamespace("RegistryChannel"),
                                                   "AppServiceConnection");
    auto otherNamespace =
        ReactPropertyBagHelper::GetName(ReactPropertyBagHelper::GlobalNamespace(), u"AppServiceConnection");
    struct Connection {
        int id;
    };
    auto first = std::make_shared<Connection>(Connection{1});
    auto second = std::make_shared<Connection>(Connection{2});

    EXPECT_FALSE(bag.Get(key));
    EXPECT_FALSE(bag.Set(key, IInspectable::from(first)));
    EXPECT_EQ(bag.Get(sameKey).try_as<Connection>(), first) << "the object itself, not a copy";
    EXPECT_FALSE(bag.Get(otherNamespace));
    EXPECT_EQ(bag.Set(sameKey, IInspectable::from(second)).try_as<Connection>(), first);
    // The entry exists, so the factory's 3 is not used and the stored object comes back.
    EXPECT_EQ(bag.GetOrCreate(key, [] { return winrt::box_value(3); }).try_as<Connection>(), second);
    EXPECT_EQ(bag.Set(key, nullptr).try_as<Connection>(), second);
    EXPECT_FALSE(bag.Get(key)) << "storing null removes the entry";
    EXPECT_EQ(*bag.GetOrCreate(key, [] { return winrt::box_value(3); }).try_as<int>(), 3);
    // A copy refers to the same storage, so it compares equal and sees the value already stored.
    IReactPropertyBag copy = bag;
    EXPECT_TRUE(copy == bag);
    EXPECT_EQ(*copy.Get(key).try_as<int>(), 3);
}

// Four threads store and read under one key 1000 times each, so access to the entry overlaps.
TEST(ReactPropertyBagTest, ConcurrentSetsAndGetsAreSafe) {
    IReactPropertyBag bag;
    auto key = ReactPropertyBagHelper::GetName(ReactPropertyBagHelper::GetNamespace("n"), "k");
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&bag, &key, t] {
            for (int i = 0; i < 1000; ++i) {
                static_cast<void>(bag.Set(key, winrt::box_value(t * 1000 + i)));
                static_cast<void>(bag.Get(key));
            }
        });
    }
    // Destroying the threads joins them, so the final read happens after the last store. Which
    // number won is open; only its type is checked.
    threads.clear();
    EXPECT_TRUE(bag.Get(key).try_as<int>());
}

} // namespace
