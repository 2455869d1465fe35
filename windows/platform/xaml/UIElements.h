// The window's element tree: the current window and its content, the navigation frame with a history
// that tests read, pages with Loaded and the markup's component connector, and the few elements the
// markup names (a relative panel and a rectangle). Elements are used on the UI thread only.
#pragma once

#include "foundation/Event.h"
#include "foundation/Inspectable.h"
#include "foundation/hstring.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace winrt::Windows::UI::Xaml {

class UIElement {
public:
    virtual ~UIElement() = default;
};

class FrameworkElement : public UIElement {
public:
    // NaN means "Auto", as in XAML.
    double Width() const { return width_; }
    void Width(double value) { width_ = value; }
    double Height() const { return height_; }
    void Height(double value) { height_ = value; }
    hstring Name() const { return name_; }
    void Name(hstring value) { name_ = std::move(value); }

private:
    double width_ = std::numeric_limits<double>::quiet_NaN();
    double height_ = std::numeric_limits<double>::quiet_NaN();
    hstring name_;
};

struct RoutedEventArgs {};
using RoutedEventHandler =
    std::function<void(const Windows::Foundation::IInspectable& sender, const RoutedEventArgs&)>;

namespace Markup {
// What generated page code offers the markup loader: elements with a connection id are handed to Connect.
class IComponentConnector {
public:
    virtual ~IComponentConnector() = default;
    virtual void Connect(std::int32_t connectionId, const Windows::Foundation::IInspectable& target) = 0;
    virtual Windows::Foundation::IInspectable
    GetBindingConnector(std::int32_t connectionId, const Windows::Foundation::IInspectable& target) = 0;
};
} // namespace Markup

namespace Interop {
// A type by name, with the factory the frame uses to make pages of it.
struct TypeName {
    std::string Name;
    std::function<Windows::Foundation::IInspectable()> Make;
};
} // namespace Interop

namespace Controls {

class Page : public FrameworkElement, public Markup::IComponentConnector {
public:
    event_token Loaded(RoutedEventHandler handler) { return loaded_.add(std::move(handler)); }
    void Loaded(event_token token) { loaded_.remove(token); }
    void Connect(std::int32_t, const Windows::Foundation::IInspectable&) override {}
    Windows::Foundation::IInspectable GetBindingConnector(std::int32_t,
                                                          const Windows::Foundation::IInspectable&) override {
        return nullptr;
    }
    // Raised by the frame once the page is its content.
    void raiseLoaded(const Windows::Foundation::IInspectable& self) { loaded_(self, RoutedEventArgs{}); }
    // The markup's elements that have an x:Name, as the markup loader made them.
    const std::map<std::string, std::shared_ptr<FrameworkElement>>& NamedElements() const { return named_; }
    void registerName(const std::string& name, std::shared_ptr<FrameworkElement> element) {
        named_[name] = std::move(element);
    }

private:
    event<RoutedEventHandler> loaded_;
    std::map<std::string, std::shared_ptr<FrameworkElement>> named_;
};

class RelativePanel : public FrameworkElement {};

// One navigation: the page type's name and the parameter (null when none was given).
struct PageStackEntry {
    std::string SourcePageType;
    Windows::Foundation::IInspectable Parameter;
};

class Frame : public FrameworkElement {
public:
    // Makes a page of the type, makes it the frame's content and raises its Loaded; false when the type has
    // no factory or the page can't be made.
    bool Navigate(const Interop::TypeName& sourcePageType,
                  const Windows::Foundation::IInspectable& parameter);
    bool Navigate(const Interop::TypeName& sourcePageType) { return Navigate(sourcePageType, nullptr); }

    Windows::Foundation::IInspectable Content() const { return content_; }
    // Every navigation made, in order; the last is the current page.
    const std::vector<PageStackEntry>& History() const { return history_; }

private:
    Windows::Foundation::IInspectable content_;
    std::vector<PageStackEntry> history_;
};

} // namespace Controls

namespace Shapes {
class Rectangle : public FrameworkElement {};
} // namespace Shapes

// The app's one window.
class Window {
public:
    // The window of the UI thread; null on other threads and before the view exists.
    static std::shared_ptr<Window> Current();
    // The desktop side: the window of the UI thread (null clears it).
    static void SetCurrent(std::shared_ptr<Window> window);

    Windows::Foundation::IInspectable Content() const { return content_; }
    void Content(Windows::Foundation::IInspectable value) { content_ = std::move(value); }
    void Activate() { ++activations_; }
    int Activations() const { return activations_; }
    // The element by which the window is dragged.
    void SetTitleBar(std::shared_ptr<UIElement> value) { titleBar_ = std::move(value); }
    std::shared_ptr<UIElement> TitleBar() const { return titleBar_; }

private:
    Windows::Foundation::IInspectable content_;
    std::shared_ptr<UIElement> titleBar_;
    int activations_ = 0;
};

// The type name of a page class, whose factory makes it by its default constructor. Pages are held as
// Page: the frame's content is a Page whatever its class.
template <typename TPage> Interop::TypeName xaml_typename(std::string name) {
    return {std::move(name), [] {
                return Windows::Foundation::IInspectable::from(
                    std::static_pointer_cast<Controls::Page>(std::make_shared<TPage>()));
            }};
}

} // namespace winrt::Windows::UI::Xaml
