// Rejections of the file-system module.
#include "RNFS/RNFSErrors.h"

#include "foundation/Errors.h"
#include "storage/FileFailure.h"

#include <optional>

namespace winrt::RNFS {

namespace {

// Rethrowing is how the type behind an exception_ptr is found. An empty result means that the
// failure carries no Windows code, which the caller must tell from a code.
std::optional<hresult> windowsErrorCode(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const hresult_error& error) {
        return error.code();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

// The code travels as signed decimal text, so access denied, 0x80070005, reaches the script as
// "-2147024891".
ReactError getReactError(std::int32_t code, const std::string& message) {
    return ReactError{std::to_string(code), message};
}

ReactError getReactError(const std::exception_ptr& failure) {
    std::string message;
    std::optional<hresult> code;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        message = error.what();
        code = windowsErrorCode(failure);
        // The wrapped failure is asked only when the outer one has no code; the message stays the
        // outer one's. The null test matters because a nested_exception made outside a handler
        // holds nothing to rethrow.
        if (!code) {
            // One level of wrapping only.
            if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
                nested != nullptr && nested->nested_ptr()) {
                code = windowsErrorCode(nested->nested_ptr());
            }
        }
    } catch (...) {
        message = "An unknown failure occurred.";
    }
    return getReactError(code.value_or(-1), message);
}

// Types derived from the file-not-found failure count too, as the handler catches by reference to
// the base.
bool IsFileNotFound(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Windows::Storage::FileNotFoundException&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string FileNotFoundMessage(const std::string& path) {
    return "ENOENT: no such file or directory, open '" + path + "'";
}

} // namespace winrt::RNFS
