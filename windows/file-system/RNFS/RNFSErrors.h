// How the file-system module turns failures into rejections: the "ENOENT" form for a missing file, the
// HRESULT of a Windows error failure (looked for in the failure and in the one it wraps), else "-1".
#pragma once

#include "reactnative/ReactError.h"
#include "reactnative/ReactPromise.h"

#include <cstdint>
#include <exception>
#include <string>

namespace winrt::RNFS {

using Microsoft::ReactNative::ReactError;
using Microsoft::ReactNative::ReactPromise;

ReactError getReactError(std::int32_t code, const std::string& message);
// A failure that is not a std::exception gets "-1" and a message saying so.
ReactError getReactError(const std::exception_ptr& failure);
// The runtime's file-not-found failure only; a missing folder on the path is not one.
bool IsFileNotFound(const std::exception_ptr& failure);

// The path exactly as the script passed it.
std::string FileNotFoundMessage(const std::string& path);

template <typename T> void RejectFileNotFound(const ReactPromise<T>& promise, const std::string& path) {
    promise.Reject(getReactError(-1, FileNotFoundMessage(path)));
}

template <typename T>
void Reject(const ReactPromise<T>& promise, const std::string& path, const std::exception_ptr& failure) {
    if (IsFileNotFound(failure)) {
        RejectFileNotFound(promise, path);
        return;
    }
    promise.Reject(getReactError(failure));
}

} // namespace winrt::RNFS
