// The script module "OrvelKeyBoard".
#include "RNOrvelKeyBoard/OrvelKeyBoardModule.h"

#include "RNOrvelKeyBoard/KeyBoardEventNames.h"
#include "win32/Win32.h"
#include "xaml/CoreApplication.h"

#include <array>
#include <string>
#include <string_view>

namespace winrt::RNOrvelKeyBoard {

namespace {

using Microsoft::ReactNative::IReactModuleBuilder;
using Microsoft::ReactNative::ReactContext;
using Names = KeyBoardEventNames;
using Windows::ApplicationModel::Core::CoreApplication;
using Windows::Foundation::AsyncStatus;
using Windows::Foundation::IAsyncAction;
using Windows::System::VirtualKey;
using Windows::UI::Core::AcceleratorKeyEventArgs;
using Windows::UI::Core::CoreAcceleratorKeyEventType;
using Windows::UI::Core::CoreDispatcher;
using Windows::UI::Core::CoreDispatcherPriority;
using Windows::UI::Core::CoreVirtualKeyStates;
using Windows::UI::Core::CoreWindow;
using Windows::UI::Core::KeyEventArgs;
using KeyEventMember = OrvelKeyBoardModule::KeyEvent OrvelKeyBoardModule::*;

// Turns key activity in the main window into script events. Register gives each event property a
// callable that emits its name, and Initialize then queues subscribe on the window's dispatcher.
// Once subscribed, the key handlers look the key up in kKeys and raise the matching property,
// while Control+A goes through the dispatcher's accelerator event instead. Both tables store
// pointers to members, so they hold no instance and are applied to whichever module is running.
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

// Ties one virtual key to the properties raised when it is pressed and when it is released.
struct KeyEntry {
    VirtualKey virtualKey;
    KeyEventMember down;
    KeyEventMember up;
};

// The script's names differ from the system's for some keys: Control raises the Command events,
// Space the Blank ones and Enter the Return ones. A has no row, so the KeyDown and KeyUp handlers
// ignore it.
constexpr std::array<KeyEntry, 10> kKeys{{
    {VirtualKey::Enter, &OrvelKeyBoardModule::Return_Down, &OrvelKeyBoardModule::Return_Up},
    {VirtualKey::Shift, &OrvelKeyBoardModule::Shift_Down, &OrvelKeyBoardModule::Shift_Up},
    {VirtualKey::Control, &OrvelKeyBoardModule::Command_Down, &OrvelKeyBoardModule::Command_Up},
    {VirtualKey::Escape, &OrvelKeyBoardModule::ESC_Down, &OrvelKeyBoardModule::ESC_Up},
    {VirtualKey::Space, &OrvelKeyBoardModule::Blank_Down, &OrvelKeyBoardModule::Blank_Up},
    {VirtualKey::Left, &OrvelKeyBoardModule::Left_Down, &OrvelKeyBoardModule::Left_Up},
    {VirtualKey::Up, &OrvelKeyBoardModule::Up_Down, &OrvelKeyBoardModule::Up_Up},
    {VirtualKey::Right, &OrvelKeyBoardModule::Right_Down, &OrvelKeyBoardModule::Right_Up},
    {VirtualKey::Down, &OrvelKeyBoardModule::Down_Down, &OrvelKeyBoardModule::Down_Up},
    {VirtualKey::Delete, &OrvelKeyBoardModule::Delete_Down, &OrvelKeyBoardModule::Delete_Up},
}};

// Returns null for a key without a row, which callers take as "ignore". A result points into the
// static table, so it stays valid; if a key had two rows, the first would win.
const KeyEntry* findKey(VirtualKey virtualKey) {
    for (const auto& entry : kKeys) {
        if (entry.virtualKey == virtualKey) {
            return &entry;
        }
    }
    return nullptr;
}

// A property that has not been given a callable is skipped rather than called.
void raise(const OrvelKeyBoardModule::KeyEvent& event) {
    if (event) {
        event();
    }
}

// The state is a set of flags, so the Down bit is tested by itself. A key both down and locked has
// the value 3, and 3 & 1 is nonzero; a comparison with Down would miss it. Locked alone is 2 and
// counts as not down.
bool isDown(CoreVirtualKeyStates state) {
    return (static_cast<std::uint32_t>(state) & static_cast<std::uint32_t>(CoreVirtualKeyStates::Down)) != 0;
}

void debugLine(const std::string& text) {
    OutputDebugStringA(("OrvelKeyBoard: " + text + "\n").c_str());
}

} // namespace

void OrvelKeyBoardModule::Register(IReactModuleBuilder& builder,
                                   const std::shared_ptr<OrvelKeyBoardModule>& module) {
    for (const auto& entry : kEvents) {
        // Module and entry are captured by value because the initializer can run after this loop
        // has ended. The callable stored in the property captures the context and a copy of the
        // name but not the module, so the module does not end up owning itself.
        builder.AddInitializer([module, entry](const ReactContext& reactContext) {
            (*module).*entry.property = [reactContext, name = std::string(entry.name)] {
                reactContext.EmitJSEvent("RCTDeviceEventEmitter", name);
            };
        });
    }
    // Added after the event initializers so that, run in this order, the properties are filled
    // before any key is observed.
    builder.AddInitializer(module, &OrvelKeyBoardModule::Initialize);
}

void OrvelKeyBoardModule::Initialize(const ReactContext& reactContext) {
    _reactContext = reactContext;
    addKeyBoardObserve();
}

void OrvelKeyBoardModule::CoreWindow_KeyDown(const CoreWindow& sender, const KeyEventArgs& args) const {
    VirtualKey virtualKey = args.VirtualKey();
    const KeyEntry* key = findKey(virtualKey);
    // The press must still hold when it is handled: if the key has already been let go by then,
    // GetAsyncKeyState reports it up and no event is raised.
    if (key == nullptr || !isDown(sender.GetAsyncKeyState(virtualKey))) {
        return;
    }
    raise(this->*key->down);
}

void OrvelKeyBoardModule::CoreWindow_KeyUp(const CoreWindow& sender, const KeyEventArgs& args) const {
    VirtualKey virtualKey = args.VirtualKey();
    const KeyEntry* key = findKey(virtualKey);
    // The mirror of the press check: a release is dropped if the key is down again by the time it
    // is handled.
    if (key == nullptr || isDown(sender.GetAsyncKeyState(virtualKey))) {
        return;
    }
    raise(this->*key->up);
}

void OrvelKeyBoardModule::AccelertorKeyActivedHandle(const CoreDispatcher&,
                                                     const AcceleratorKeyEventArgs& args) const {
    CoreAcceleratorKeyEventType eventType = args.EventType();
    // Other accelerator events, such as typed characters and the system key events that come with
    // Alt, are left out here.
    if (eventType != CoreAcceleratorKeyEventType::KeyDown &&
        eventType != CoreAcceleratorKeyEventType::KeyUp) {
        return;
    }
    auto view = CoreApplication::MainView();
    if (!view || args.VirtualKey() != VirtualKey::A) {
        return;
    }
    // GetKeyState gives Control's state as of the input being processed, whereas the
    // GetAsyncKeyState used by the other handlers gives the state at the moment of the call.
    bool controlDown = isDown(view.CoreWindow().GetKeyState(VirtualKey::Control));
    if (eventType == CoreAcceleratorKeyEventType::KeyDown && controlDown) {
        raise(Command_A_Down);
    } else if (eventType == CoreAcceleratorKeyEventType::KeyUp && !controlDown) {
        raise(Command_A_Up);
    }
}

void OrvelKeyBoardModule::addKeyBoardObserve() {
    auto view = CoreApplication::MainView();
    if (!view) {
        debugLine("no main window, so no key events");
        return;
    }
    // The queued work must not keep the module alive. If the module is gone when the dispatcher
    // gets to it, lock() gives null and nothing is subscribed. weak_from_this() works because the
    // module is held by a shared_ptr.
    std::weak_ptr<OrvelKeyBoardModule> weak = weak_from_this();
    // A window belongs to its own thread, so the handlers are attached there and not on the thread
    // that runs Initialize. This call only queues the work and does not wait for it.
    IAsyncAction run = view.CoreWindow().Dispatcher().RunAsync(CoreDispatcherPriority::Normal, [weak] {
        if (auto self = weak.lock()) {
            self->subscribe();
        }
    });
    run.Completed([](const IAsyncAction& done, AsyncStatus status) {
        if (status == AsyncStatus::Completed) {
            return;
        }
        try {
            // On a failed action get() throws the stored error, and the catch below logs its
            // reason. If it returns normally, the line without a reason is logged instead.
            done.get();
            debugLine("the window's dispatcher did not run the key subscription, so no key events");
        } catch (const std::exception& error) {
            debugLine(
                std::string("the window's dispatcher did not run the key subscription, so no key events: ") +
                error.what());
        }
    });
}

// The observers hold the module weakly: once the instance lets it go they raise nothing.
void OrvelKeyBoardModule::subscribe() {
    std::weak_ptr<const OrvelKeyBoardModule> weak = weak_from_this();
    // Looked up again because this runs later than addKeyBoardObserve, and the view may have gone
    // in between.
    auto view = CoreApplication::MainView();
    if (!view) {
        debugLine("the main window is gone, so no key events");
        return;
    }
    view.CoreWindow().KeyDown([weak](const CoreWindow& sender, const KeyEventArgs& args) {
        // lock() shares ownership for the length of the call, so the module cannot be destroyed
        // while its handler runs.
        if (auto self = weak.lock()) {
            self->CoreWindow_KeyDown(sender, args);
        }
    });
    view.CoreWindow().KeyUp([weak](const CoreWindow& sender, const KeyEventArgs& args) {
        if (auto self = weak.lock()) {
            self->CoreWindow_KeyUp(sender, args);
        }
    });
    // This event belongs to the dispatcher, not the window, and is the only source of the two
    // Command+A events.
    view.CoreWindow().Dispatcher().AcceleratorKeyActivated(
        [weak](const CoreDispatcher& sender, const AcceleratorKeyEventArgs& args) {
            if (auto self = weak.lock()) {
                self->AccelertorKeyActivedHandle(sender, args);
            }
        });
}

} // namespace winrt::RNOrvelKeyBoard
