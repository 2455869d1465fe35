// The keyboard module's registration and its key rules, driven with the states a Windows window reports.
#include "RNOrvelKeyBoard/OrvelKeyBoardModule.h"

#include "RNOrvelKeyBoard/KeyBoardEventNames.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace winrt::Microsoft::ReactNative;
using winrt::RNOrvelKeyBoard::KeyBoardEventNames;
using winrt::RNOrvelKeyBoard::OrvelKeyBoardModule;

constexpr std::uint32_t None = 0, Down = 1, Locked = 2;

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
    // Before the initializers, a key raises nothing and nothing fails.
    module->OnKeyDown(32, Down | Locked);
    module->OnAcceleratorKey(0, 65, Down);
    EXPECT_TRUE(Raised().empty());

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

struct KeyCase {
    const char* name;
    std::int32_t key;
    std::uint32_t state;
    std::vector<std::string> downRaises; // through the key-down handler
    std::vector<std::string> upRaises;   // through the key-up handler
};

class OrvelKeyBoardKeyTest : public OrvelKeyBoardModuleTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(OrvelKeyBoardKeyTest, DownBitDecides) {
    RunEventInitializers();
    const KeyCase& c = GetParam();
    module->OnKeyDown(c.key, c.state);
    EXPECT_EQ(Raised(), c.downRaises) << "key down";
    module->OnKeyUp(c.key, c.state);
    EXPECT_EQ(Raised(), c.upRaises) << "key up";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrvelKeyBoardKeyTest,
    ::testing::Values(
        // The first press of a key sets Locked, the second clears it: both presses count.
        KeyCase{"SpaceDownLocked", 32, Down | Locked, {"Blank_Down"}, {}},
        KeyCase{"SpaceDownUnlocked", 32, Down, {"Blank_Down"}, {}},
        KeyCase{"SpaceUpLocked", 32, Locked, {}, {"Blank_Up"}},
        KeyCase{"SpaceUp", 32, None, {}, {"Blank_Up"}}, KeyCase{"Enter", 13, Down, {"Return_Down"}, {}},
        KeyCase{"Shift", 16, Down, {"Shift_Down"}, {}},
        KeyCase{"Control", 17, Down | Locked, {"Command_Down"}, {}},
        KeyCase{"Escape", 27, None, {}, {"ESC_Up"}}, KeyCase{"Left", 37, Down, {"Left_Down"}, {}},
        KeyCase{"Up", 38, Locked, {}, {"Up_Up"}}, KeyCase{"Right", 39, Down, {"Right_Down"}, {}},
        KeyCase{"Down", 40, None, {}, {"Down_Up"}}, KeyCase{"Delete", 46, Down | Locked, {"Delete_Down"}, {}},
        // Keys outside the ten, A included (it only counts with Control, through the accelerator).
        KeyCase{"LetterA", 65, Down | Locked, {}, {}}, KeyCase{"TabUp", 9, None, {}, {}},
        KeyCase{"Backspace", 8, Down, {}, {}}, KeyCase{"Negative", -1, Down, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct AcceleratorCase {
    const char* name;
    std::int32_t eventType;
    std::int32_t key;
    std::uint32_t controlState;
    std::vector<std::string> raises;
};

class OrvelKeyBoardAcceleratorTest : public OrvelKeyBoardModuleTest,
                                     public ::testing::WithParamInterface<AcceleratorCase> {};

TEST_P(OrvelKeyBoardAcceleratorTest, ControlADependsOnControlsDownBit) {
    RunEventInitializers();
    const AcceleratorCase& c = GetParam();
    module->OnAcceleratorKey(c.eventType, c.key, c.controlState);
    EXPECT_EQ(Raised(), c.raises);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrvelKeyBoardAcceleratorTest,
    ::testing::Values(AcceleratorCase{"DownWithControlLocked", 0, 65, Down | Locked, {"Command+A_Down"}},
                      AcceleratorCase{"DownWithControl", 0, 65, Down, {"Command+A_Down"}},
                      AcceleratorCase{"DownWithoutControl", 0, 65, None, {}},
                      AcceleratorCase{"DownWithoutControlLocked", 0, 65, Locked, {}},
                      AcceleratorCase{"UpWhileControlHeld", 1, 65, Down, {}},
                      AcceleratorCase{"UpAfterControl", 1, 65, None, {"Command+A_Up"}},
                      AcceleratorCase{"UpAfterControlLocked", 1, 65, Locked, {"Command+A_Up"}},
                      AcceleratorCase{"OtherKey", 0, 66, Down, {}},
                      AcceleratorCase{"Character", 2, 65, Down, {}},
                      AcceleratorCase{"SystemKeyDown", 4, 65, Down, {}},
                      AcceleratorCase{"SystemKeyUp", 5, 65, None, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
