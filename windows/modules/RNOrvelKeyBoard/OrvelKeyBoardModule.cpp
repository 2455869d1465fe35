// The script module "OrvelKeyBoard".
#include "RNOrvelKeyBoard/OrvelKeyBoardModule.h"

#include "RNOrvelKeyBoard/KeyBoardEventNames.h"
#include "win32/Win32.h"

#include <array>
#include <string>
#include <string_view>

namespace winrt::RNOrvelKeyBoard {

namespace {

using Microsoft::ReactNative::IReactModuleBuilder;
using Microsoft::ReactNative::ReactContext;
using Names = KeyBoardEventNames;
using KeyEventMember = OrvelKeyBoardModule::KeyEvent OrvelKeyBoardModule::*;

constexpr std::uint32_t kDown = 1;   // CoreVirtualKeyStates::Down
constexpr std::int32_t kKeyDown = 0; // CoreAcceleratorKeyEventType::KeyDown
constexpr std::int32_t kKeyUp = 1;   // CoreAcceleratorKeyEventType::KeyUp
constexpr std::int32_t kKeyA = 65;   // VirtualKey::A

struct EventEntry {
    KeyEventMember property;
    std::string_view name;
};

// In the order the events are registered.
constexpr std::array<EventEntry, 22> kEvents{{
    {&OrvelKeyBoardModule::Command_A_Down, Names::Command_A_Down},
    {&OrvelKeyBoardModule::Command_A_Up, Names::Command_A_Up},
    {&OrvelKeyBoardModule::Command_Down, Names::Command_Down},
    {&OrvelKeyBoardModule::Command_Up, Names::Command_Up},
    {&OrvelKeyBoardModule::Shift_Down, Names::Shift_Down},
    {&OrvelKeyBoardModule::Shift_Up, Names::Shift_Up},
    {&OrvelKeyBoardModule::Delete_Down, Names::Delete_Down},
    {&OrvelKeyBoardModule::Delete_Up, Names::Delete_Up},
    {&OrvelKeyBoardModule::Blank_Down, Names::Blank_Down},
    {&OrvelKeyBoardModule::Blank_Up, Names::Blank_Up},
    {&OrvelKeyBoardModule::ESC_Down, Names::ESC_Down},
    {&OrvelKeyBoardModule::ESC_Up, Names::ESC_Up},
    {&OrvelKeyBoardModule::Return_Down, Names::Return_Down},
    {&OrvelKeyBoardModule::Return_Up, Names::Return_Up},
    {&OrvelKeyBoardModule::Up_Down, Names::Up_Down},
    {&OrvelKeyBoardModule::Up_Up, Names::Up_Up},
    {&OrvelKeyBoardModule::Down_Down, Names::Down_Down},
    {&OrvelKeyBoardModule::Down_Up, Names::Down_Up},
    {&OrvelKeyBoardModule::Left_Down, Names::Left_Down},
    {&OrvelKeyBoardModule::Left_Up, Names::Left_Up},
    {&OrvelKeyBoardModule::Right_Down, Names::Right_Down},
    {&OrvelKeyBoardModule::Right_Up, Names::Right_Up},
}};

struct KeyEntry {
    std::int32_t virtualKey;
    KeyEventMember down;
    KeyEventMember up;
};

constexpr std::array<KeyEntry, 10> kKeys{{
    {13, &OrvelKeyBoardModule::Return_Down, &OrvelKeyBoardModule::Return_Up},
    {16, &OrvelKeyBoardModule::Shift_Down, &OrvelKeyBoardModule::Shift_Up},
    {17, &OrvelKeyBoardModule::Command_Down, &OrvelKeyBoardModule::Command_Up},
    {27, &OrvelKeyBoardModule::ESC_Down, &OrvelKeyBoardModule::ESC_Up},
    {32, &OrvelKeyBoardModule::Blank_Down, &OrvelKeyBoardModule::Blank_Up},
    {37, &OrvelKeyBoardModule::Left_Down, &OrvelKeyBoardModule::Left_Up},
    {38, &OrvelKeyBoardModule::Up_Down, &OrvelKeyBoardModule::Up_Up},
    {39, &OrvelKeyBoardModule::Right_Down, &OrvelKeyBoardModule::Right_Up},
    {40, &OrvelKeyBoardModule::Down_Down, &OrvelKeyBoardModule::Down_Up},
    {46, &OrvelKeyBoardModule::Delete_Down, &OrvelKeyBoardModule::Delete_Up},
}};

const KeyEntry* findKey(std::int32_t virtualKey) {
    for (const auto& entry : kKeys) {
        if (entry.virtualKey == virtualKey) {
            return &entry;
        }
    }
    return nullptr;
}

void raise(const OrvelKeyBoardModule::KeyEvent& event) {
    if (event) {
        event();
    }
}

bool isDown(std::uint32_t state) {
    return (state & kDown) != 0;
}

} // namespace

void OrvelKeyBoardModule::Register(IReactModuleBuilder& builder,
                                   const std::shared_ptr<OrvelKeyBoardModule>& module) {
    for (const auto& entry : kEvents) {
        builder.AddInitializer([module, entry](const ReactContext& reactContext) {
            (*module).*entry.property = [reactContext, name = std::string(entry.name)] {
                reactContext.EmitJSEvent("RCTDeviceEventEmitter", name);
            };
        });
    }
    builder.AddInitializer(module, &OrvelKeyBoardModule::Initialize);
}

void OrvelKeyBoardModule::Initialize(const ReactContext& reactContext) {
    _reactContext = reactContext;
    addKeyBoardObserve();
}

void OrvelKeyBoardModule::OnKeyDown(std::int32_t virtualKey, std::uint32_t asyncKeyState) const {
    const KeyEntry* key = findKey(virtualKey);
    if (key == nullptr || !isDown(asyncKeyState)) {
        return;
    }
    raise(this->*key->down);
}

void OrvelKeyBoardModule::OnKeyUp(std::int32_t virtualKey, std::uint32_t asyncKeyState) const {
    const KeyEntry* key = findKey(virtualKey);
    if (key == nullptr || isDown(asyncKeyState)) {
        return;
    }
    raise(this->*key->up);
}

void OrvelKeyBoardModule::OnAcceleratorKey(std::int32_t eventType, std::int32_t virtualKey,
                                           std::uint32_t controlKeyState) const {
    if (virtualKey != kKeyA) {
        return;
    }
    if (eventType == kKeyDown && isDown(controlKeyState)) {
        raise(Command_A_Down);
    } else if (eventType == kKeyUp && !isDown(controlKeyState)) {
        raise(Command_A_Up);
    }
}

void OrvelKeyBoardModule::addKeyBoardObserve() {}

} // namespace winrt::RNOrvelKeyBoard
