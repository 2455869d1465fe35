// Reading a page's markup with tinyxml2.
#include "xaml/XamlMarkup.h"

#include "foundation/Errors.h"
#include "xaml/ReactRootView.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <tinyxml2.h>

namespace winrt::Windows::UI::Xaml {
namespace {

// Turns a page's markup into elements: LoadComponent resolves the URI to a file, parses it, checks
// the root and lets connectAll walk the tree depth first. An element with a connection id is
// built, registered by name and passed to Connect, in that order; one without an id is not built,
// though its children are still visited. Nothing is kept between loads. An error part way leaves
// the elements before it already connected.
constexpr std::string_view kScheme = "ms-appx:///";

// Cuts at the first colon: "react:ReactRootView" gives "ReactRootView" and "Page" stays as it is.
// The prefix is not checked, so types match under any prefix.
std::string localName(const char* qualified) {
    const char* colon = std::strchr(qualified, ':');
    return colon == nullptr ? qualified : colon + 1;
}

// An attribute that is absent or not a number fails the query and leaves the size at its NaN
// default, which is "Auto".
void setSize(FrameworkElement& element, const tinyxml2::XMLElement& markup) {
    double value = 0;
    if (markup.QueryDoubleAttribute("Width", &value) == tinyxml2::XML_SUCCESS) {
        element.Width(value);
    }
    if (markup.QueryDoubleAttribute("Height", &value) == tinyxml2::XML_SUCCESS) {
        element.Height(value);
    }
    if (const char* name = markup.Attribute("x:Name")) {
        element.Name(to_hstring(name));
    }
}

// Both members come from one shared pointer: boxed goes to Connect, element to the page's names.
// Both are empty for an unknown type.
struct MadeElement {
    Windows::Foundation::IInspectable boxed;
    std::shared_ptr<FrameworkElement> element;
};

template <typename T> MadeElement make(const tinyxml2::XMLElement& markup) {
    auto element = std::make_shared<T>();
    setSize(*element, markup);
    return {Windows::Foundation::IInspectable::from(element), element};
}

MadeElement makeElement(const std::string& type, const tinyxml2::XMLElement& markup) {
    if (type == "RelativePanel") {
        return make<Controls::RelativePanel>(markup);
    }
    if (type == "Rectangle") {
        return make<Shapes::Rectangle>(markup);
    }
    if (type == "ReactRootView") {
        auto made = make<Microsoft::ReactNative::ReactRootView>(markup);
        if (const char* component = markup.Attribute("ComponentName")) {
            std::static_pointer_cast<Microsoft::ReactNative::ReactRootView>(made.element)
                ->ComponentName(to_hstring(component));
        }
        return made;
    }
    return {};
}

void connectAll(Markup::IComponentConnector& component, const tinyxml2::XMLElement& parent,
                const std::string& uri) {
    for (const auto* child = parent.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (const char* idText = child->Attribute("x:ConnectionId")) {
            std::int32_t id = 0;
            auto [end, rc] = std::from_chars(idText, idText + std::strlen(idText), id);
            // from_chars stops at the first character that doesn't fit, so "12a" yields 12 without
            // an error; the check for the end of the text refuses it.
            if (rc != std::errc() || *end != '\0') {
                throw hresult_error(E_FAIL, uri + ": x:ConnectionId \"" + idText + "\" is not a number");
            }
            std::string type = localName(child->Name());
            MadeElement made = makeElement(type, *child);
            if (!made.element) {
                throw hresult_error(E_FAIL, uri + ": unknown element type " + type + " (line " +
                                                std::to_string(child->GetLineNum()) + ")");
            }
            // Registering comes before Connect, so a page can already find the element by name
            // there. A repeated name replaces the earlier element.
            if (auto* page = dynamic_cast<Controls::Page*>(&component);
                page != nullptr && child->Attribute("x:Name")) {
                page->registerName(child->Attribute("x:Name"), made.element);
            }
            component.Connect(id, made.boxed);
        }
        connectAll(component, *child, uri);
    }
}

} // namespace

std::string ResolveAppxUri(const std::string& uri) {
    if (uri.compare(0, kScheme.size(), kScheme) != 0) {
        throw hresult_invalid_argument("not an ms-appx:/// URI: " + uri);
    }
    std::filesystem::path relative(uri.substr(kScheme.size()));
    // Compares whole path components, so a name such as "a..b.xaml" passes while "x/../y" is
    // refused.
    for (const auto& part : relative) {
        if (part == "..") {
            throw hresult_invalid_argument("the URI leaves the package folder: " + uri);
        }
    }
    // The program's own location is used, so the working directory has no effect.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    return (program.parent_path() / relative).string();
}

void LoadComponent(Markup::IComponentConnector& component, const std::string& uri) {
    std::string path = ResolveAppxUri(uri);
    tinyxml2::XMLDocument document;
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        throw hresult_error(E_FAIL, "can't read the markup " + path + ": " + document.ErrorStr());
    }
    const tinyxml2::XMLElement* root = document.RootElement();
    if (root == nullptr || localName(root->Name()) != "Page") {
        throw hresult_error(E_FAIL, path + ": the root element is not a Page");
    }
    connectAll(component, *root, path);
}

} // namespace winrt::Windows::UI::Xaml
