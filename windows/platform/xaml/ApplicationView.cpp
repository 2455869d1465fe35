// The application view of the main window.
#include "xaml/ApplicationView.h"

#include <atomic>
#include <map>

namespace winrt::Windows::UI::ViewManagement {
namespace {

// Guards the launch size and windowing mode, which belong to the process and not to one view. The
// scaling flag stands alone, so an atomic is enough for it.
std::mutex launchMutex;
Foundation::Size launchViewSize{0, 0};
ApplicationViewWindowingMode launchWindowingMode = ApplicationViewWindowingMode::Auto;
std::atomic<bool> layoutScalingDisabled{false};

} // namespace

// Copies of a title bar share this state, so a colour set through one copy is seen through the
// others.
ApplicationViewTitleBar::ApplicationViewTitleBar() : state_(std::make_shared<State>()) {}

ApplicationView ApplicationView::GetForCurrentView() {
    Core::CoreWindow window = Core::CoreWindow::GetForCurrentThread();
    if (!window) {
        return nullptr;
    }
    // One view per core window, for the life of the process.
    static std::mutex mutex;
    static std::map<std::intptr_t, std::shared_ptr<State>> views;
    std::scoped_lock lock(mutex);
    // Indexing adds a null entry for a handle not seen before, which is filled just below. Later
    // calls for the same window find that state again, so what the app set through one
    // ApplicationView is there in the next.
    auto& state = views[window.WindowHandle()];
    if (!state) {
        state = std::make_shared<State>();
        state->window = window;
    }
    return ApplicationView(state);
}

ApplicationViewTitleBar ApplicationView::TitleBar() const {
    // Returns a copy that shares its state, so setting a colour on the temporary result lasts. As
    // with the other members that read state_, the view must not be null.
    return state_->titleBar;
}

Foundation::Rect ApplicationView::VisibleBounds() const {
    // Read afresh from the core window on each call, so a change of size shows without any update
    // here.
    return state_->window.Bounds();
}

void ApplicationView::SetPreferredMinSize(Foundation::Size minSize) const {
    std::scoped_lock lock(state_->mutex);
    state_->minSize = minSize;
}

std::optional<Foundation::Size> ApplicationView::PreferredMinSize() const {
    std::scoped_lock lock(state_->mutex);
    // Empty until SetPreferredMinSize is called, which keeps "never asked" apart from a size of 0
    // by 0.
    return state_->minSize;
}

Foundation::Size ApplicationView::PreferredLaunchViewSize() {
    std::scoped_lock lock(launchMutex);
    return launchViewSize;
}
void ApplicationView::PreferredLaunchViewSize(Foundation::Size value) {
    std::scoped_lock lock(launchMutex);
    launchViewSize = value;
}
ApplicationViewWindowingMode ApplicationView::PreferredLaunchWindowingMode() {
    std::scoped_lock lock(launchMutex);
    return launchWindowingMode;
}
void ApplicationView::PreferredLaunchWindowingMode(ApplicationViewWindowingMode value) {
    std::scoped_lock lock(launchMutex);
    launchWindowingMode = value;
}

bool ApplicationViewScaling::TrySetDisableLayoutScaling(bool disableLayoutScaling) {
    layoutScalingDisabled = disableLayoutScaling;
    return true;
}
bool ApplicationViewScaling::DisableLayoutScaling() {
    return layoutScalingDisabled;
}

} // namespace winrt::Windows::UI::ViewManagement
