// The window and the navigation frame.
#include "xaml/UIElements.h"

#include <iostream>
#include <typeinfo>

namespace winrt::Windows::UI::Xaml {
namespace {

// Holds the calling thread's window and moves a frame from page to page. The window is
// thread-local, so another thread gets null unless it sets its own. Navigate makes the page first
// and changes the frame only if that worked.
thread_local std::shared_ptr<Window> currentWindow;

} // namespace

std::shared_ptr<Window> Window::Current() {
    return currentWindow;
}
void Window::SetCurrent(std::shared_ptr<Window> window) {
    currentWindow = std::move(window);
}

namespace Controls {

bool Frame::Navigate(const Interop::TypeName& sourcePageType,
                     const Windows::Foundation::IInspectable& parameter) {
    if (!sourcePageType.Make) {
        return false;
    }
    Windows::Foundation::IInspectable page;
    try {
        // A std::exception thrown here leaves the current content and history as they were.
        page = sourcePageType.Make();
    } catch (const std::exception& error) {
        std::cerr << "tervalo: can't make the page " << sourcePageType.Name << ": " << error.what()
                  << std::endl;
        return false;
    }
    content_ = page;
    history_.push_back({sourcePageType.Name, parameter});
    // Loaded comes after content_ is set, so the frame already holds the new page by then. Content
    // that is not a Page gets no such event.
    if (auto loaded = page.try_as<Page>()) {
        loaded->raiseLoaded(page);
    }
    return true;
}

} // namespace Controls
} // namespace winrt::Windows::UI::Xaml
