// Reading request values as exactly the kind the protocol gives; a missing key or another kind throws,
// which fails the request's branch.
#pragma once

#include "appservice/ValueSet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tervalo::service {

std::int32_t readInt(const winrt::Windows::Foundation::Collections::ValueSet& message, const char16_t* key);
bool readBool(const winrt::Windows::Foundation::Collections::ValueSet& message, const char16_t* key);
// A text value; a value of another kind fails rather than being turned into text.
winrt::hstring readText(const winrt::Windows::Foundation::Collections::ValueSet& message,
                        const char16_t* key);
// A text that names a file or folder (or a URL to open): one that holds a NUL fails too, since every file
// function would cut it there and act on another name.
winrt::hstring readPathText(const winrt::Windows::Foundation::Collections::ValueSet& message,
                            const char16_t* key);
std::vector<winrt::hstring> readTextArray(const winrt::Windows::Foundation::Collections::ValueSet& message,
                                          const char16_t* key);

} // namespace tervalo::service
