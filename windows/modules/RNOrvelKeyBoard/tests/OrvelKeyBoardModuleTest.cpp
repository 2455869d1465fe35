// The keyboard module: its registration, and the events that keys typed into the window stand-in raise.
#include "RNOrvelKeyBoard/OrvelKeyBoardModule.h"

#include "RNOrvelKeyBoard/KeyBoardEventNames.h"
#include "RNOrvelKeyBoard/ReactPackageProvider.h"
#include "reactnative/ReactInstance.h"
#include "testing/TestSupport.h"
#include "xaml/CoreApplication.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace winrt::Microsoft::ReactNative;
using winrt::RNOrvelKeyBoard::KeyBoardEventNames;
using winrt::RNOrvelKeyBoard::OrvelKeyBoardModule;
using winrt::Windows::ApplicationModel::Core::CoreApplication;
using winrt::Windows::ApplicationModel::Core::CoreApplicationView;
using winrt::Windows::ApplicationModel::Core::CoreApplicationViewTitleBar;
using winrt::Windows::System::VirtualKey;
using winrt::Windows::UI::Core::CoreDispatcher;
using winrt::Windows::UI::Core::CoreDispatcherPriority;
using winrt::Windows::UI::Core::CoreWindow;

// The module with its event initializers run against a context whose events the test records.
class OrvelKeyBoardModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        IReactModuleBuilder builder("OrvelKeyBoard");
        OrvelKeyBoardModule::Register(builder, module);
        members = builder.Members();
        definition = builder.TakeDefinition();
        state->AddObserver([this](const JSEvent& event) {
            std::scoped_lock lock(mutex);
            EXPECT_EQ(event.EmitterName, "RCTDeviceEventEmitter");
            EXPECT_FALSE(event.Argument.has_value()) << event.EventName << " carries no payload";
            raised.push_back(event.EventName);
        });
    }
    // Every initializer but the module's own, which would look for the window.
    void RunEventInitializers() {
        for (size_t i = 0; i + 1 < definition.Initializers.size(); ++i) {
            definition.Initializers[i](ReactContext(state));
        }
    }
    std::vector<std::string> Raised() {
        std::scoped_lock lock(mutex);
        return std::exchange(raised, {});
    }

    std::shared_ptr<OrvelKeyBoardModule> module = std::make_shared<OrvelKeyBoardModule>();
    std::shared_ptr<ReactContextState> state =
        std::make_shared<ReactContextState>(IReactPropertyBag(), IReactDispatcher());
    std::vector<ModuleMember> members;
    ReactModuleDefinition definition;
    std::mutex mutex;
    std::vector<std::string> raised;
};

TEST_F(OrvelKeyBoardModuleTest, RegistersTwentyThreeInitializersAndNothingElse) {
    ASSERT_EQ(members.size(), 23u);
    for (const auto& member : members) {
        EXPECT_EQ(member.Kind, ModuleMemberKind::Initializer);
    }
}

TEST_F(OrvelKeyBoardModuleTest, EachEventInitializerSetsAnActionRaisingItsScriptName) {
    RunEventInitializers();
    const std::vector<std::pair<OrvelKeyBoardModule::KeyEvent OrvelKeyBoardModule::*, std::string_view>>
        events{
            {&OrvelKeyBoardModule::Command_A_Down, "Command+A_Down"},
            {&OrvelKeyBoardModule::Command_A_Up, "Command+A_Up"},
            {&OrvelKeyBoardModule::Command_Down, "Command_Down"},
            {&OrvelKeyBoardModule::Command_Up, "Command_Up"},
            {&OrvelKeyBoardModule::Shift_Down, "Shift_Down"},
            {&OrvelKeyBoardModule::Shift_Up, "Shift_Up"},
            {&OrvelKeyBoardModule::Delete_Down, "Delete_Down"},
            {&OrvelKeyBoardModule::Delete_Up, "Delete_Up"},
            {&OrvelKeyBoardModule::Blank_Down, "Blank_Down"},
            {&OrvelKeyBoardModule::Blank_Up, "Blank_Up"},
            {&OrvelKeyBoardModule::ESC_Down, "ESC_Down"},
            {&OrvelKeyBoardModule::ESC_Up, "ESC_Up"},
            {&OrvelKeyBoardModule::Return_Down, "Return_Down"},
            {&OrvelKeyBoardModule::Return_Up, "Return_Up"},
            {&OrvelKeyBoardModule::Up_Down, "Up_Down"},
            {&OrvelKeyBoardModule::Up_Up, "Up_Up"},
            {&OrvelKeyBoardModule::Down_Down, "Down_Down"},
            {&OrvelKeyBoardModule::Down_Up, "Down_Up"},
            {&OrvelKeyBoardModule::Left_Down, "Left_Down"},
            {&OrvelKeyBoardModule::Left_Up, "Left_Up"},
            {&OrvelKeyBoardModule::Right_Down, "Right_Down"},
            {&OrvelKeyBoardModule::Right_Up, "Right_Up"},
        };
    for (const auto& [property, name] : events) {
        ASSERT_TRUE((*module).*property) << name;
        ((*module).*property)();
        EXPECT_EQ(Raised(), std::vector<std::string>{std::string(name)});
    }
    EXPECT_EQ(KeyBoardEventNames::Command_A_Down, "Command+A_Down");
    EXPECT_EQ(KeyBoardEventNames::Right_Up, "Right_Up");
}

// The module in a real instance, observing a real window stand-in whose UI thread the test runs.
class OrvelKeyBoardWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TERVALO_DEBUG_LOG", (root / "debug.log").c_str(), 1);
        ui = std::jthread([dispatcher = dispatcher] { dispatcher.ProcessEvents(); });
        CoreApplication::SetMainView(CoreApplicationView(window, CoreApplicationViewTitleBar()));
    }
    void TearDown() override {
        for (auto& instance : instances) {
            instance->Unload();
        }
        CoreApplication::SetMainView(nullptr);
        dispatcher.StopProcessing();
        if (ui.joinable()) {
            ui.join();
        }
        ::unsetenv("TERVALO_DEBUG_LOG");
    }

    void Load() {
        ReactInstanceSettings settings;
        settings.PackageProviders().push_back(
            std::make_shared<winrt::RNOrvelKeyBoard::ReactPackageProvider>());
        auto instance = ReactInstance::Create(settings);
        EXPECT_TRUE(instance->LoadErrors().empty());
        instance->AddEventObserver([this](const JSEvent& event) {
            EXPECT_EQ(event.EmitterName, "RCTDeviceEventEmitter");
            EXPECT_FALSE(event.Argument.has_value()) << event.EventName << " carries no payload";
            std::scoped_lock lock(mutex);
            raised.push_back(event.EventName);
        });
        instances.push_back(instance);
        // The subscription step was queued while the instance loaded; this runs after it.
        OnUi([] {});
    }
    void OnUi(std::function<void()> work) {
        ASSERT_NO_THROW(dispatcher.RunAsync(CoreDispatcherPriority::Normal, std::move(work)).get());
    }
    // Delivers the keys as the desktop would, on the UI thread, and returns the events they raised.
    std::vector<std::string> Type(const std::vector<std::pair<VirtualKey, bool>>& keys) {
        OnUi([&] {
            for (const auto& [key, down] : keys) {
                window.DeliverKey(key, down);
            }
        });
        std::scoped_lock lock(mutex);
        return std::exchange(raised, {});
    }
    std::string DebugLog() const { return tervalo::testing::readFile(root / "debug.log"); }

    tervalo::testing::TempFolder folder;
    const std::filesystem::path root = folder.path();
    CoreDispatcher dispatcher;
    CoreWindow window = CoreWindow::Create(dispatcher);
    std::jthread ui;
    std::vector<std::shared_ptr<ReactInstance>> instances;
    std::mutex mutex;
    std::vector<std::string> raised;
};

constexpr bool Press = true, Release = false;

TEST_F(OrvelKeyBoardWindowTest, EveryPressAndReleaseOfTheTenKeysRaisesItsEvent) {
    Load();
    const std::vector<std::tuple<VirtualKey, std::string, std::string>> keys{
        {VirtualKey::Enter, "Return_Down", "Return_Up"},
        {VirtualKey::Shift, "Shift_Down", "Shift_Up"},
        {VirtualKey::Control, "Command_Down", "Command_Up"},
        {VirtualKey::Escape, "ESC_Down", "ESC_Up"},
        {VirtualKey::Space, "Blank_Down", "Blank_Up"},
        {VirtualKey::Left, "Left_Down", "Left_Up"},
        {VirtualKey::Up, "Up_Down", "Up_Up"},
        {VirtualKey::Right, "Right_Down", "Right_Up"},
        {VirtualKey::Down, "Down_Down", "Down_Up"},
        {VirtualKey::Delete, "Delete_Down", "Delete_Up"},
    };
    for (const auto& [key, down, up] : keys) {
        // The second press finds Locked cleared again; it counts all the same.
        EXPECT_EQ(
            Type({{key, Press}, {key, Release}, {key, Press}, {key, Release}, {key, Press}, {key, Release}}),
            (std::vector<std::string>{down, up, down, up, down, up}))
            << down;
    }
}

struct Typing {
    const char* name;
    std::vector<std::pair<VirtualKey, bool>> keys;
    std::vector<std::string> raised;
};

void PrintTo(const Typing& typing, std::ostream* out) {
    *out << typing.name;
}

class OrvelKeyBoardTypingTest : public OrvelKeyBoardWindowTest,
                                public ::testing::WithParamInterface<Typing> {};

TEST_P(OrvelKeyBoardTypingTest, RaisesWhatTheKeysMean) {
    Load();
    EXPECT_EQ(Type(GetParam().keys), GetParam().raised);
}

const VirtualKey Control = VirtualKey::Control, A = VirtualKey::A, Space = VirtualKey::Space;

INSTANTIATE_TEST_SUITE_P(
    Cases, OrvelKeyBoardTypingTest,
    ::testing::Values(
        Typing{"ControlATwiceLettingGoOfControlFirst",
               {{Control, Press},
                {A, Press},
                {Control, Release},
                {A, Release},
                {Control, Press},
                {A, Press},
                {Control, Release},
                {A, Release}},
               {"Command_Down", "Command+A_Down", "Command_Up", "Command+A_Up", "Command_Down",
                "Command+A_Down", "Command_Up", "Command+A_Up"}},
        // A released while Control is still held raises nothing.
        Typing{
            "ControlATwiceLettingGoOfAFirst",
            {{Control, Press},
             {A, Press},
             {A, Release},
             {Control, Release},
             {Control, Press},
             {A, Press},
             {A, Release},
             {Control, Release}},
            {"Command_Down", "Command+A_Down", "Command_Up", "Command_Down", "Command+A_Down", "Command_Up"}},
        Typing{"AWithoutControl",
               {{A, Press}, {A, Release}, {A, Press}, {A, Release}},
               {"Command+A_Up", "Command+A_Up"}},
        Typing{"AWithShift",
               {{VirtualKey::Shift, Press}, {A, Press}, {A, Release}, {VirtualKey::Shift, Release}},
               {"Shift_Down", "Command+A_Up", "Shift_Up"}},
        // Auto-repeat of a held key is a key-down each time.
        Typing{"SpaceHeld",
               {{Space, Press}, {Space, Press}, {Space, Press}, {Space, Release}},
               {"Blank_Down", "Blank_Down", "Blank_Down", "Blank_Up"}},
        Typing{"ControlWithSpace",
               {{Control, Press}, {Space, Press}, {Space, Release}, {Control, Release}},
               {"Command_Down", "Blank_Down", "Blank_Up", "Command_Up"}},
        Typing{"KeysOutsideTheTen",
               {{VirtualKey::Tab, Press},
                {VirtualKey::Tab, Release},
                {static_cast<VirtualKey>(66), Press},
                {static_cast<VirtualKey>(66), Release},
                {VirtualKey::Back, Press},
                {VirtualKey::Back, Release},
                {VirtualKey::Menu, Press},
                {VirtualKey::Menu, Release}},
               {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OrvelKeyBoardWindowTest, WithoutAMainWindowTheAppRunsWithoutKeyEvents) {
    CoreApplication::SetMainView(nullptr);
    Load();
    EXPECT_TRUE(Type({{Space, Press}, {Space, Release}}).empty());
    EXPECT_EQ(DebugLog(), "OrvelKeyBoard: no main window, so no key events\n");
}

TEST_F(OrvelKeyBoardWindowTest, ADispatcherThatRefusesTheWorkIsReported) {
    dispatcher.StopProcessing();
    ui.join();
    ReactInstanceSettings settings;
    settings.PackageProviders().push_back(std::make_shared<winrt::RNOrvelKeyBoard::ReactPackageProvider>());
    instances.push_back(ReactInstance::Create(settings));
    EXPECT_TRUE(instances.back()->LoadErrors().empty());
    EXPECT_NE(DebugLog().find("OrvelKeyBoard: the window's dispatcher did not run the key subscription"),
              std::string::npos)
        << DebugLog();
}

TEST_F(OrvelKeyBoardWindowTest, AfterReloadOnlyTheLiveInstanceRaises) {
    Load();
    EXPECT_EQ(Type({{Space, Press}}), std::vector<std::string>{"Blank_Down"});
    instances.front()->Unload();
    EXPECT_TRUE(Type({{Space, Release}}).empty()) << "an unloaded instance raises nothing";
    Load();
    EXPECT_EQ(Type({{Space, Press}, {Space, Release}}), (std::vector<std::string>{"Blank_Down", "Blank_Up"}));
    EXPECT_EQ(DebugLog(), "");
}

} // namespace
