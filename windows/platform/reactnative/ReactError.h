// A promise rejection as the script receives it: an Error whose "code" and "message" are these texts.
// Also the codes with which the host itself answers calls that never reached a method body.
#pragma once

#include <stdexcept>
#include <string>

namespace winrt::Microsoft::ReactNative {

struct ReactError {
    std::string Code;
    std::string Message;
};

namespace ReactErrorCode {
// No code given by the module (ReactPromise::Reject with a message only), or a method body that failed.
inline constexpr const char* Unspecified = "EUNSPECIFIED";
// An argument of the wrong kind, missing or one too many.
inline constexpr const char* InvalidArgument = "EINVALIDARG";
// An unknown module or method, a call of the wrong kind (synchronous or not), or a malformed message.
inline constexpr const char* InvalidCall = "EINVALIDCALL";
// The call came after the instance had been unloaded.
inline constexpr const char* Unloaded = "EUNLOADED";
} // namespace ReactErrorCode

// What an in-process synchronous call throws when it fails, with the code and message the script would see.
class ReactCallError : public std::runtime_error {
public:
    explicit ReactCallError(ReactError error) : std::runtime_error(error.Message), error_(std::move(error)) {}
    const ReactError& Error() const noexcept { return error_; }

private:
    ReactError error_;
};

} // namespace winrt::Microsoft::ReactNative
