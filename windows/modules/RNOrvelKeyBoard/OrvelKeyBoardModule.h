// The script module "OrvelKeyBoard": the window's key presses as script events.
#pragma once

#include "reactnative/IReactModuleBuilder.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace winrt::RNOrvelKeyBoard {

// Raises one script event per press and per release of ten keys in the main window, and Control+A.
// The event properties are set once by their initializers before the observers exist, then only read
// on the UI thread; an empty one raises nothing.
class OrvelKeyBoardModule : public std::enable_shared_from_this<OrvelKeyBoardModule> {
public:
    using KeyEvent = std::function<void()>;

    // Registers the 22 event initializers, then the module initializer; nothing else.
    static void Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                         const std::shared_ptr<OrvelKeyBoardModule>& module);

    // Keeps the context and asks the main window's dispatcher to install the observers; does not wait.
    void Initialize(const Microsoft::ReactNative::ReactContext& reactContext);

    // The key handlers, given what the window reports. A key counts as down while its Down bit is set,
    // whatever its Locked bit says, so every press and every release raises its event.
    void OnKeyDown(std::int32_t virtualKey, std::uint32_t asyncKeyState) const;
    void OnKeyUp(std::int32_t virtualKey, std::uint32_t asyncKeyState) const;
    void OnAcceleratorKey(std::int32_t eventType, std::int32_t virtualKey,
                          std::uint32_t controlKeyState) const;

    Microsoft::ReactNative::ReactContext _reactContext;
    KeyEvent Command_A_Down;
    KeyEvent Command_A_Up;
    KeyEvent Command_Down;
    KeyEvent Command_Up;
    KeyEvent Shift_Down;
    KeyEvent Shift_Up;
    KeyEvent Delete_Down;
    KeyEvent Delete_Up;
    KeyEvent Blank_Down;
    KeyEvent Blank_Up;
    KeyEvent ESC_Down;
    KeyEvent ESC_Up;
    KeyEvent Return_Down;
    KeyEvent Return_Up;
    KeyEvent Up_Down;
    KeyEvent Up_Up;
    KeyEvent Down_Down;
    KeyEvent Down_Up;
    KeyEvent Left_Down;
    KeyEvent Left_Up;
    KeyEvent Right_Down;
    KeyEvent Right_Up;

private:
    void addKeyBoardObserve();
};

} // namespace winrt::RNOrvelKeyBoard
