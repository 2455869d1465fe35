// The application view of the main window: title bar colours, visible bounds, preferred sizes and the
// launch windowing mode, and layout scaling. The desktop side reads back what the app asked for.
#pragma once

#include "xaml/CoreWindow.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace winrt::Windows::UI {

struct Color {
    std::uint8_t A = 0;
    std::uint8_t R = 0;
    std::uint8_t G = 0;
    std::uint8_t B = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

struct Colors {
    static Color Transparent() { return {0x00, 0xFF, 0xFF, 0xFF}; }
};

} // namespace winrt::Windows::UI

namespace winrt::Windows::UI::ViewManagement {

using OptionalColor = std::optional<Color>;

class ApplicationViewTitleBar {
public:
    ApplicationViewTitleBar();
#define TERVALO_TITLE_BAR_COLOR(Name)                                                                        \
    OptionalColor Name() const {                                                                             \
        std::scoped_lock lock(state_->mutex);                                                                \
        return state_->Name;                                                                                 \
    }                                                                                                        \
    void Name(OptionalColor value) const {                                                                   \
        std::scoped_lock lock(state_->mutex);                                                                \
        state_->Name = value;                                                                                \
    }
    TERVALO_TITLE_BAR_COLOR(ButtonBackgroundColor)
    TERVALO_TITLE_BAR_COLOR(ButtonForegroundColor)
    TERVALO_TITLE_BAR_COLOR(ButtonInactiveBackgroundColor)
    TERVALO_TITLE_BAR_COLOR(ButtonHoverBackgroundColor)
    TERVALO_TITLE_BAR_COLOR(ButtonHoverForegroundColor)
    TERVALO_TITLE_BAR_COLOR(ButtonPressedBackgroundColor)
    TERVALO_TITLE_BAR_COLOR(ButtonPressedForegroundColor)
#undef TERVALO_TITLE_BAR_COLOR

private:
    struct State {
        std::mutex mutex;
        OptionalColor ButtonBackgroundColor, ButtonForegroundColor, ButtonInactiveBackgroundColor,
            ButtonHoverBackgroundColor, ButtonHoverForegroundColor, ButtonPressedBackgroundColor,
            ButtonPressedForegroundColor;
    };
    std::shared_ptr<State> state_;
};

enum class ApplicationViewWindowingMode : std::int32_t {
    Auto = 0,
    PreferredLaunchViewSize = 1,
    FullScreen = 2,
    CompactOverlay = 3,
    Maximized = 4,
};

class ApplicationView {
public:
    ApplicationView(std::nullptr_t) {}
    // The view of the calling thread's core window; null on a thread without one.
    static ApplicationView GetForCurrentView();

    explicit operator bool() const noexcept { return state_ != nullptr; }

    ApplicationViewTitleBar TitleBar() const;
    // The window's area not covered by system chrome: here, the core window's bounds.
    Foundation::Rect VisibleBounds() const;
    void SetPreferredMinSize(Foundation::Size minSize) const;
    std::optional<Foundation::Size> PreferredMinSize() const;

    static Foundation::Size PreferredLaunchViewSize();
    static void PreferredLaunchViewSize(Foundation::Size value);
    static ApplicationViewWindowingMode PreferredLaunchWindowingMode();
    static void PreferredLaunchWindowingMode(ApplicationViewWindowingMode value);

private:
    struct State {
        Core::CoreWindow window{nullptr};
        ApplicationViewTitleBar titleBar;
        std::mutex mutex;
        std::optional<Foundation::Size> minSize;
    };
    explicit ApplicationView(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class ApplicationViewScaling {
public:
    // Always succeeds here: there is no scaling to turn off.
    static bool TrySetDisableLayoutScaling(bool disableLayoutScaling);
    static bool DisableLayoutScaling();
};

} // namespace winrt::Windows::UI::ViewManagement
