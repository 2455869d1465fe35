// The core window and its dispatcher.
#include "xaml/CoreWindow.h"

#include "foundation/Errors.h"

#include <atomic>

namespace winrt::Windows::UI::Core {
namespace {

// Runs the app's UI thread and feeds it window input. RunAsync wraps a handler with its completer
// and queues it, ProcessEvents takes the work out in order and runs it, and StopProcessing ends
// the loop for good. Dispatchers and windows are handles to a shared State, so copies act on the
// same queue, bounds and keys. The Deliver calls update that state under its mutex and raise
// events after releasing it, so handlers can read the window back.
thread_local std::shared_ptr<void> currentWindow;
std::atomic<std::intptr_t> lastHandle{0x10000};

} // namespace

CoreDispatcher::CoreDispatcher() : state_(std::make_shared<State>()) {}

bool CoreDispatcher::HasThreadAccess() const {
    std::scoped_lock lock(state_->mutex);
    // Outside ProcessEvents uiThread is the default id, which matches no running thread.
    return state_->uiThread == std::this_thread::get_id();
}

Foundation::IAsyncAction CoreDispatcher::RunAsync(CoreDispatcherPriority, DispatchedHandler handler) const {
    auto [action, completer] = Foundation::IAsyncAction::create();
    // The closure catches what the handler throws and passes it to the action, so one failing
    // handler does not end the loop. An empty handler just completes.
    auto work = [handler = std::move(handler), completer]() mutable {
        try {
            if (handler) {
                handler();
            }
            completer.set_value({});
        } catch (...) {
            completer.set_exception(std::current_exception());
        }
    };
    {
        std::scoped_lock lock(state_->mutex);
        if (!state_->stopped) {
            state_->queue.push_back(std::move(work));
            state_->changed.notify_one();
            return action;
        }
    }
    // Done after the mutex is released, since cancelling may run completion code that calls the
    // dispatcher again.
    completer.cancel();
    return action;
}

event_token CoreDispatcher::AcceleratorKeyActivated(AcceleratorKeyHandler handler) const {
    return state_->acceleratorKeyActivated.add(std::move(handler));
}
void CoreDispatcher::AcceleratorKeyActivated(event_token token) const {
    state_->acceleratorKeyActivated.remove(token);
}
void CoreDispatcher::raiseAcceleratorKey(const AcceleratorKeyEventArgs& args) const {
    state_->acceleratorKeyActivated(*this, args);
}

void CoreDispatcher::ProcessEvents() const {
    {
        std::scoped_lock lock(state_->mutex);
        state_->uiThread = std::this_thread::get_id();
    }
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(state_->mutex);
            state_->changed.wait(lock, [&] { return state_->stopped || !state_->queue.empty(); });
            // Checked before the queue, so a stop leaves queued work unrun. Nothing resets
            // stopped, so a later ProcessEvents leaves its loop at once.
            if (state_->stopped) {
                break;
            }
            work = std::move(state_->queue.front());
            state_->queue.pop_front();
        }
        // Runs without the mutex, so the work itself can call RunAsync or StopProcessing.
        work();
    }
    // Work queued but never run is cancelled, so nobody waits on it forever.
    std::deque<std::function<void()>> dropped;
    {
        std::scoped_lock lock(state_->mutex);
        // The swap lets the closures be destroyed after the mutex is released, as destroying what
        // they hold may run code that needs it.
        dropped.swap(state_->queue);
        state_->uiThread = {};
    }
}

void CoreDispatcher::StopProcessing() const {
    std::scoped_lock lock(state_->mutex);
    state_->stopped = true;
    state_->changed.notify_all();
}

CoreWindow CoreWindow::Create(CoreDispatcher dispatcher) {
    return CoreWindow(std::make_shared<State>(std::move(dispatcher)));
}

CoreWindow CoreWindow::GetForCurrentThread() {
    // The slot is typed void because State is private to CoreWindow; an empty slot casts to a null
    // window.
    return CoreWindow(std::static_pointer_cast<State>(currentWindow));
}

void CoreWindow::SetForCurrentThread(const CoreWindow& window) {
    currentWindow = window.state_;
}

CoreDispatcher CoreWindow::Dispatcher() const {
    return state_->dispatcher;
}

Foundation::Rect CoreWindow::Bounds() const {
    std::scoped_lock lock(state_->mutex);
    return state_->bounds;
}

std::intptr_t CoreWindow::WindowHandle() const {
    // One stable, non-zero handle per window.
    static std::mutex mutex;
    static std::map<const void*, std::intptr_t> handles;
    std::scoped_lock lock(mutex);
    auto [entry, made] = handles.try_emplace(state_.get(), 0);
    if (made) {
        // lastHandle starts at 0x10000, so the first window gets 0x10010 and the next 0x10020.
        entry->second = lastHandle += 0x10;
    }
    return entry->second;
}

event_token CoreWindow::SizeChanged(SizeChangedHandler handler) const {
    return state_->sizeChanged.add(std::move(handler));
}
void CoreWindow::SizeChanged(event_token token) const {
    state_->sizeChanged.remove(token);
}
event_token CoreWindow::KeyDown(KeyHandler handler) const {
    return state_->keyDown.add(std::move(handler));
}
void CoreWindow::KeyDown(event_token token) const {
    state_->keyDown.remove(token);
}
event_token CoreWindow::KeyUp(KeyHandler handler) const {
    return state_->keyUp.add(std::move(handler));
}
void CoreWindow::KeyUp(event_token token) const {
    state_->keyUp.remove(token);
}

CoreVirtualKeyStates CoreWindow::GetAsyncKeyState(System::VirtualKey key) const {
    return GetKeyState(key);
}

CoreVirtualKeyStates CoreWindow::GetKeyState(System::VirtualKey key) const {
    std::scoped_lock lock(state_->mutex);
    auto found = state_->keys.find(static_cast<std::int32_t>(key));
    // A key that was never delivered has no entry and counts as up and not locked.
    return found == state_->keys.end() ? CoreVirtualKeyStates::None : found->second;
}

void CoreWindow::SetBounds(Foundation::Rect bounds) const {
    std::scoped_lock lock(state_->mutex);
    state_->bounds = bounds;
}

void CoreWindow::DeliverSize(Foundation::Size size) const {
    // The bounds change first, so a SizeChanged handler that reads Bounds sees the new size.
    SetBounds({0, 0, size.Width, size.Height});
    state_->sizeChanged(*this, WindowSizeChangedEventArgs(size));
}

void CoreWindow::DeliverKey(System::VirtualKey key, bool down) const {
    CorePhysicalKeyStatus status;
    {
        std::scoped_lock lock(state_->mutex);
        // Value 1 is Down and 2 is Locked. From None, a press gives 3, a repeat stays 3, the
        // release leaves 2, the next press gives 1 and its release 0.
        auto& keyState = state_->keys[static_cast<std::int32_t>(key)];
        auto bits = static_cast<std::uint32_t>(keyState);
        bool wasDown = (bits & 1U) != 0;
        status.WasKeyDown = wasDown;
        status.IsKeyReleased = !down;
        status.RepeatCount = 1;
        if (down) {
            // Only a press that was not already held toggles Locked (auto-repeat does not).
            if (!wasDown) {
                bits ^= 2U;
            }
            bits |= 1U;
        } else {
            bits &= ~1U;
        }
        keyState = static_cast<CoreVirtualKeyStates>(bits);
    }
    // Raised after the new state is stored, so handlers calling GetKeyState see it; WasKeyDown in
    // status tells them the old one.
    state_->dispatcher.raiseAcceleratorKey(AcceleratorKeyEventArgs(
        down ? CoreAcceleratorKeyEventType::KeyDown : CoreAcceleratorKeyEventType::KeyUp, key, status));
    KeyEventArgs args(key, status);
    if (down) {
        state_->keyDown(*this, args);
        return;
    }
    state_->keyUp(*this, args);
}

} // namespace winrt::Windows::UI::Core
