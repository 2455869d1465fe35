// Activation by class name (RoActivateInstance): the package manifest names, for each activatable class,
// the library of the package folder that makes it. The library exports
//     extern "C" winrt::hresult TervaloActivateInstance(const char* activatableClassId,
//                                                       winrt::Windows::Foundation::IInspectable* instance);
// and stays loaded for the life of the process.
#pragma once

#include "foundation/Inspectable.h"

#include <string_view>

namespace winrt {

inline constexpr hresult REGDB_E_CLASSNOTREG = static_cast<hresult>(0x80040154);
inline constexpr hresult CLASS_E_CLASSNOTAVAILABLE = static_cast<hresult>(0x80040111);

// Throws hresult_error naming the class: REGDB_E_CLASSNOTREG when the package declares no such class,
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when its library can't be loaded, CLASS_E_CLASSNOTAVAILABLE when
// the library does not make it; APPMODEL_E_NO_PACKAGE outside a package.
Windows::Foundation::IInspectable RoActivateInstance(std::string_view activatableClassId);

using ActivateInstanceFunction = hresult (*)(const char* activatableClassId,
                                             Windows::Foundation::IInspectable* instance);
inline constexpr const char* kActivateInstanceSymbol = "TervaloActivateInstance";

} // namespace winrt
