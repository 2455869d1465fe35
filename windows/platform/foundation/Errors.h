// Platform errors: every failing stand-in call raises one, carrying the HRESULT Windows would report.
#pragma once

#include "foundation/hstring.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace winrt {

using hresult = std::int32_t;

// The literal is above the largest signed 32-bit value, so the cast wraps it to a negative number:
// 0x80004005 becomes -2147467259. A code tested for failure by its sign therefore reads as failed.
inline constexpr hresult E_FAIL = static_cast<hresult>(0x80004005);
inline constexpr hresult E_INVALIDARG = static_cast<hresult>(0x80070057);
inline constexpr hresult E_BOUNDS = static_cast<hresult>(0x8000000B);
inline constexpr hresult E_NOINTERFACE = static_cast<hresult>(0x80004002);
inline constexpr hresult E_ILLEGAL_METHOD_CALL = static_cast<hresult>(0x8000000E);
inline constexpr hresult E_ACCESSDENIED = static_cast<hresult>(0x80070005);
inline constexpr hresult RPC_E_DISCONNECTED = static_cast<hresult>(0x80010108);
// HRESULT_FROM_WIN32(APPMODEL_ERROR_NO_PACKAGE): the process has no package identity.
inline constexpr hresult APPMODEL_E_NO_PACKAGE = static_cast<hresult>(0x80073D54);

// Keeps the message twice, as UTF-8 in the runtime_error base for what() and as UTF-16 in
// message_. Each constructor converts from the form it is given, so both accessors tell the same
// text, and a handler that knows only std::exception still gets it.
class hresult_error : public std::runtime_error {
public:
    hresult_error(hresult code, const hstring& message)
        : std::runtime_error(to_string(message.str())), code_(code), message_(message) {}
    hresult_error(hresult code, const std::string& message)
        : std::runtime_error(message), code_(code), message_(to_hstring(message)) {}

    hresult code() const noexcept { return code_; }
    hstring message() const { return message_; }

private:
    hresult code_;
    hstring message_;
};

// The derived types fix the code and add no state, so catching one by reference as hresult_error
// loses nothing: the kind can be told by type or by code().
struct hresult_invalid_argument : hresult_error {
    explicit hresult_invalid_argument(const std::string& message = "The parameter is incorrect.")
        : hresult_error(E_INVALIDARG, message) {}
};
struct hresult_out_of_bounds : hresult_error {
    explicit hresult_out_of_bounds(
        const std::string& message = "The operation attempted to access data outside the valid range")
        : hresult_error(E_BOUNDS, message) {}
};
struct hresult_no_interface : hresult_error {
    explicit hresult_no_interface(const std::string& message = "No such interface supported")
        : hresult_error(E_NOINTERFACE, message) {}
};
struct hresult_illegal_method_call : hresult_error {
    explicit hresult_illegal_method_call(
        const std::string& message = "A method was called at an unexpected time.")
        : hresult_error(E_ILLEGAL_METHOD_CALL, message) {}
};

} // namespace winrt
