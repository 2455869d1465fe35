// Markup files of the package ("ms-appx:///<name>"): a page's XAML read with tinyxml2. Each element that has
// an x:ConnectionId is made by its type and handed to the page's Connect with that id.
#pragma once

#include "xaml/UIElements.h"

#include <string>

namespace winrt::Windows::UI::Xaml {

// The file behind an "ms-appx:///" URI: the path below the package folder (the running program's folder).
// Throws hresult_invalid_argument for another scheme or a path that climbs out with "..".
std::string ResolveAppxUri(const std::string& uri);

// Loads the markup into component. Throws hresult_error when the file is missing or malformed, its root is
// not a Page, an element with a connection id has a type this window model does not know, or an id is not
// a number.
void LoadComponent(Markup::IComponentConnector& component, const std::string& uri);

} // namespace winrt::Windows::UI::Xaml
