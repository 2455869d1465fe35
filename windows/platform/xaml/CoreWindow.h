// The core window of the app's one view and its dispatcher: the UI thread's work queue, size and key events,
// and key states kept as Windows keeps them (Down while held, Locked toggling on every press). What the
// desktop sends the window arrives through the Deliver* calls, on the UI thread.
#pragma once

#include "foundation/Async.h"
#include "foundation/Event.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace winrt::Windows::Foundation {
struct Size {
    float Width = 0;
    float Height = 0;
};
struct Rect {
    float X = 0;
    float Y = 0;
    float Width = 0;
    float Height = 0;
};
} // namespace winrt::Windows::Foundation

namespace winrt::Windows::System {
// Virtual-key codes; any 0-255 value may occur, these are the ones with names the app uses.
enum class VirtualKey : std::int32_t {
    None = 0,
    Back = 8,
    Tab = 9,
    Enter = 13,
    Shift = 16,
    Control = 17,
    Menu = 18,
    CapitalLock = 20,
    Escape = 27,
    Space = 32,
    Left = 37,
    Up = 38,
    Right = 39,
    Down = 40,
    Delete = 46,
    A = 65,
    LeftWindows = 91,
};
} // namespace winrt::Windows::System

namespace winrt::Windows::UI::Core {

enum class CoreVirtualKeyStates : std::uint32_t { None = 0, Down = 1, Locked = 2 };
constexpr CoreVirtualKeyStates operator|(CoreVirtualKeyStates a, CoreVirtualKeyStates b) {
    return static_cast<CoreVirtualKeyStates>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

enum class CoreAcceleratorKeyEventType : std::int32_t {
    KeyDown = 0,
    KeyUp = 1,
    Character = 2,
    DeadCharacter = 3,
    SystemKeyDown = 4,
    SystemKeyUp = 5,
};

enum class CoreDispatcherPriority : std::int32_t { Idle = -2, Low = -1, Normal = 0, High = 1 };

struct CorePhysicalKeyStatus {
    std::uint32_t RepeatCount = 1;
    std::uint32_t ScanCode = 0;
    bool IsExtendedKey = false;
    bool IsMenuKeyDown = false;
    bool WasKeyDown = false;
    bool IsKeyReleased = false;
};

class KeyEventArgs {
public:
    KeyEventArgs(System::VirtualKey key, CorePhysicalKeyStatus status) : key_(key), status_(status) {}
    System::VirtualKey VirtualKey() const { return key_; }
    CorePhysicalKeyStatus KeyStatus() const { return status_; }
    bool Handled() const { return *handled_; }
    void Handled(bool value) const { *handled_ = value; }

private:
    System::VirtualKey key_;
    CorePhysicalKeyStatus status_;
    std::shared_ptr<bool> handled_ = std::make_shared<bool>(false);
};

class AcceleratorKeyEventArgs {
public:
    AcceleratorKeyEventArgs(CoreAcceleratorKeyEventType type, System::VirtualKey key,
                            CorePhysicalKeyStatus status)
        : type_(type), key_(key), status_(status) {}
    CoreAcceleratorKeyEventType EventType() const { return type_; }
    System::VirtualKey VirtualKey() const { return key_; }
    CorePhysicalKeyStatus KeyStatus() const { return status_; }
    bool Handled() const { return *handled_; }
    void Handled(bool value) const { *handled_ = value; }

private:
    CoreAcceleratorKeyEventType type_;
    System::VirtualKey key_;
    CorePhysicalKeyStatus status_;
    std::shared_ptr<bool> handled_ = std::make_shared<bool>(false);
};

class WindowSizeChangedEventArgs {
public:
    explicit WindowSizeChangedEventArgs(Foundation::Size size) : size_(size) {}
    Foundation::Size Size() const { return size_; }

private:
    Foundation::Size size_;
};

class CoreWindow;
using DispatchedHandler = std::function<void()>;

// The UI thread's queue. Work runs in posting order on the thread that runs ProcessEvents.
class CoreDispatcher {
public:
    using AcceleratorKeyHandler = std::function<void(const CoreDispatcher&, const AcceleratorKeyEventArgs&)>;

    CoreDispatcher();

    bool HasThreadAccess() const;
    // Queues the handler; the action completes once it has run (with its error, if it threw). After the
    // loop has ended the action completes at once, with hresult_canceled on get().
    Foundation::IAsyncAction RunAsync(CoreDispatcherPriority priority, DispatchedHandler handler) const;

    event_token AcceleratorKeyActivated(AcceleratorKeyHandler handler) const;
    void AcceleratorKeyActivated(event_token token) const;

    // The loop: runs queued work on the calling thread (which becomes the UI thread) until StopProcessing.
    void ProcessEvents() const;
    void StopProcessing() const;
    void raiseAcceleratorKey(const AcceleratorKeyEventArgs& args) const;

    friend bool operator==(const CoreDispatcher& a, const CoreDispatcher& b) { return a.state_ == b.state_; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::function<void()>> queue;
        bool stopped = false;
        std::thread::id uiThread;
        event<AcceleratorKeyHandler> acceleratorKeyActivated;
    };
    std::shared_ptr<State> state_;
};

class CoreWindow {
public:
    using SizeChangedHandler = std::function<void(const CoreWindow&, const WindowSizeChangedEventArgs&)>;
    using KeyHandler = std::function<void(const CoreWindow&, const KeyEventArgs&)>;

    CoreWindow(std::nullptr_t) {}
    // A new window (the desktop's side); its bounds start at 900 x 600.
    static CoreWindow Create(CoreDispatcher dispatcher);
    // The window of the calling thread's view, or null on a thread without one.
    static CoreWindow GetForCurrentThread();
    // Makes window the calling thread's window (null: none).
    static void SetForCurrentThread(const CoreWindow& window);

    explicit operator bool() const noexcept { return state_ != nullptr; }

    CoreDispatcher Dispatcher() const;
    Foundation::Rect Bounds() const;
    // The native window handle behind ICoreWindowInterop.
    std::intptr_t WindowHandle() const;

    event_token SizeChanged(SizeChangedHandler handler) const;
    void SizeChanged(event_token token) const;
    event_token KeyDown(KeyHandler handler) const;
    void KeyDown(event_token token) const;
    event_token KeyUp(KeyHandler handler) const;
    void KeyUp(event_token token) const;

    // The key's state as of the latest input; safe from any thread.
    CoreVirtualKeyStates GetAsyncKeyState(System::VirtualKey key) const;
    // The key's state as of the input being handled; safe from any thread.
    CoreVirtualKeyStates GetKeyState(System::VirtualKey key) const;

    // Desktop side, on the UI thread. A new size without an event (the size a window opens at):
    void SetBounds(Foundation::Rect bounds) const;
    // The window was resized: new bounds, then SizeChanged.
    void DeliverSize(Foundation::Size size) const;
    // A key went down or up: the states change, then AcceleratorKeyActivated, then KeyDown or KeyUp.
    void DeliverKey(System::VirtualKey key, bool down) const;

    friend bool operator==(const CoreWindow& a, const CoreWindow& b) { return a.state_ == b.state_; }

private:
    struct State {
        explicit State(CoreDispatcher d) : dispatcher(std::move(d)) {}
        CoreDispatcher dispatcher;
        mutable std::mutex mutex;
        Foundation::Rect bounds{0, 0, 900, 600};
        std::map<std::int32_t, CoreVirtualKeyStates> keys;
        event<SizeChangedHandler> sizeChanged;
        event<KeyHandler> keyDown;
        event<KeyHandler> keyUp;
    };
    explicit CoreWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// The core window's interop view: its native window handle. MessageHandled is not used here.
struct ICoreWindowInterop {
    explicit ICoreWindowInterop(CoreWindow window) : window_(std::move(window)) {}
    std::intptr_t WindowHandle() const { return window_.WindowHandle(); }

private:
    CoreWindow window_;
};

} // namespace winrt::Windows::UI::Core
