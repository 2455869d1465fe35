// The script module "OrvelKeyBoard": the window's key presses as script events.
#pragma once

#include "reactnative/IReactModuleBuilder.h"
#include "xaml/CoreWindow.h"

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

    // The observers, on the UI thread. A key counts as down while its Down bit is set, whatever its Locked
    // bit says, so every press and every release raises its event (Locked toggles on each press).
    void CoreWindow_KeyDown(const Windows::UI::Core::CoreWindow& sender,
                            const Windows::UI::Core::KeyEventArgs& args) const;
    void CoreWindow_KeyUp(const Windows::UI::Core::CoreWindow& sender,
                          const Windows::UI::Core::KeyEventArgs& args) const;
    void AccelertorKeyActivedHandle(const Windows::UI::Core::CoreDispatcher& sender,
                                    const Windows::UI::Core::AcceleratorKeyEventArgs& args) const;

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
    // Asks the main window's dispatcher to run the subscription step; a window that is missing or a
    // dispatcher that refuses leaves one line on the debugger output channel and no observer.
    void addKeyBoardObserve();
    void subscribe();
};

} // namespace winrt::RNOrvelKeyBoard
