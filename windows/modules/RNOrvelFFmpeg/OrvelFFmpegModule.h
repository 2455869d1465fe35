// The script module "OrvelFFmpeg": a video's information and thumbnail, made by the desktop service.
#pragma once

#include "foundation/hstring.h"
#include "reactnative/IReactModuleBuilder.h"
#include "reactnative/ReactContext.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace winrt::RNOrvelFFmpeg {

// What "fetchVideoInfo" resolves with; the script receives these nine keys in this order.
struct OrvelFFmpegVideoInfoResponse {
    std::string videoPath;
    std::int32_t videoWidth = 0;
    std::int32_t videoHeight = 0;
    std::int32_t videoDuration = 0;
    std::int64_t videoSize = 0;
    std::string thunbnailName;
    std::string thumbnailPath;
    std::int32_t thumbnailWidth = 0;
    std::int32_t thumbnailHeight = 0;
};

Microsoft::ReactNative::JSValue ToJSValue(const OrvelFFmpegVideoInfoResponse& response);

class OrvelFFmpegModule {
public:
    // Registers the module's members with the host, in the order the script sees them.
    static void Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                         const std::shared_ptr<OrvelFFmpegModule>& module);

    // Keeps the context and makes the thumbnail folder below the local folder. A failure is only logged on
    // the debugger output channel.
    void Initialize(const Microsoft::ReactNative::ReactContext& context);

    // Options "videoPath", "thumbnailName" and "thumbnailWidth" (decimal); the service writes the
    // thumbnail into the thumbnail folder. The connection is looked up on every call.
    void fetchVideoInfo(std::map<std::string, std::string> options,
                        Microsoft::ReactNative::ReactPromise<OrvelFFmpegVideoInfoResponse> promise);

private:
    Microsoft::ReactNative::ReactContext context_;
    hstring _pictureDirectPath;
};

} // namespace winrt::RNOrvelFFmpeg
