// The error codes of the "OrvelApplicationService" module; a rejection carries a member's name as its code.
#pragma once

#include <cstdint>

namespace winrt::RNOrvelApplicationService {

enum class OrvelApplicationServiceError : std::int32_t {
    NoKeyWindow = -10,
    UnableMinimize = -11,
    FileNotExist = -30,
    ShowFileInFinderFailed = -31,
    PreviewFileFailed = -32,
    ReLaunchFailed = -33,
};

} // namespace winrt::RNOrvelApplicationService
