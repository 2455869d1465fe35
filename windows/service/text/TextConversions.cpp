// The crossings between UTF-8 and UTF-16, through the platform's converters.
#include "text/TextConversions.h"

#include "win32/Win32.h"

#include <stdexcept>
#include <vector>

namespace tervalo::service {

// Converts between UTF-8 and UTF-16 with paired Win32 calls: the first measures, the second fills
// a buffer of that size. The length -1 makes them stop at the terminator and count it, so empty
// text measures 1 and 0 means failure.
std::string platformStringToUtf8(const winrt::hstring& text) {
    std::u16string wide(text.c_str());
    return wstringToUtf8(wide);
}

std::string wstringToUtf8(const std::u16string& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size == 0) {
        return {};
    }
    std::vector<char> buffer(static_cast<size_t>(size));
    if (WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer.data(), size, nullptr, nullptr) == 0) {
        return {};
    }
    // Building from the pointer leaves out the terminator counted in size.
    return std::string(buffer.data());
}

std::u16string utf8ToWstring(const std::string& text) {
    int count = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::vector<char16_t> buffer(static_cast<size_t>(count > 0 ? count : 1), u'\0');
    if (count == 0 || MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, buffer.data(), count) == 0) {
        throw std::runtime_error("Can't convert string to Unicode");
    }
    return std::u16string(buffer.data());
}

winrt::hstring widenToPlatformString(const std::string& text) {
    std::u16string wide;
    for (char byte : text) {
        if (byte == '\0') {
            break;
        }
        // The cast to signed char fixes the result whether or not plain char is signed: 0xC3 is
        // -61, which becomes 0xFFC3.
        wide.push_back(static_cast<char16_t>(static_cast<std::int16_t>(static_cast<signed char>(byte))));
    }
    return winrt::hstring(wide);
}

void replaceAll(std::string& text, std::string from, std::string to) {
    size_t position = text.find(from, 0);
    while (position != std::string::npos) {
        text.replace(position, from.size(), to);
        // Resuming behind the inserted text makes the loop end even when to contains from.
        position = text.find(from, position + to.size());
    }
}

} // namespace tervalo::service
