// The dispatcher's branches for video information, the network server and the crash library.
#include "control/ServiceControl.h"

#include "control/AppOperations.h"
#include "control/MessageValues.h"
#include "control/StartReplyContext.h"
#include "text/TextConversions.h"
#include "video/GuardedExtraction.h"
#include "win32/Win32.h"

namespace tervalo::service {
namespace {

// Carries out three of the branches that answer runs on a lane thread, each reading its values
// from the message and filling the reply. The video and crash branches turn their own exceptions
// into success false and leave the sending to answer. The network branch passes the call to
// NetworkServerRequests and may report the reply as held back; sendDeferredStartReply then sends
// it and completes the deferral in answer's place.
constexpr const char16_t* kSuccess = u"success";

// Gives -1 when the attributes can't be read, which no real size can be.
std::int64_t fileSizeOf(const std::u16string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return -1;
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967296 + 5 = 4294967301.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                     data.nFileSizeLow);
}

} // namespace

void sendDeferredStartReply(const StartReplyContext& context, bool result) {
    // Replaces the success true that handle inserted at the start of the request.
    context.reply.Insert(context.successKey, winrt::box_value(result));
    // A copy for the completion callback, which can run after the context is gone. The deferral is
    // completed whether the send succeeds, fails or throws.
    auto deferral = context.deferral;
    try {
        context.args.Request().SendResponseAsync(context.reply).Completed([deferral](auto&&...) {
            deferral.Complete();
        });
    } catch (...) {
        deferral.Complete();
    }
}

void ServiceControl::dispatchVideoInfo(const ValueSet& message, ValueSet& reply) {
    try {
        hstring videoPath = readPathText(message, u"videoFilePath");
        hstring thumbnailPath = readPathText(message, u"thumbnailPath");
        std::int32_t requestedWidth = readInt(message, u"thumbnailWidth");
        std::int32_t requestedHeight = readInt(message, u"thumbnailHeight");
        // Only a regular file goes to the helper: a pipe or a device would hold it until its time-out.
        if (!fileExists(videoPath.str()) || !isRegularFile(videoPath.str())) {
            reply.Insert(kSuccess, winrt::box_value(false));
            return;
        }
        // Measured here rather than by the helper, so the size is still reported when the
        // extraction fails.
        std::int64_t size = fileSizeOf(videoPath.str());
        VideoThumbnailResult video =
            extractVideoThumbnailGuarded(platformStringToUtf8(videoPath), platformStringToUtf8(thumbnailPath),
                                         requestedWidth, requestedHeight, &videoCancel_);
        // A failed extraction still answers success true, with the result's default values in
        // place of anything half filled in.
        if (video.result != 0) {
            video = {};
        }
        reply.Insert(kSuccess, winrt::box_value(true));
        reply.Insert(u"videoWidth", winrt::box_value<std::int32_t>(video.videoWidth));
        reply.Insert(u"videoHeight", winrt::box_value<std::int32_t>(video.videoHeight));
        reply.Insert(u"videoDuration", winrt::box_value<std::int32_t>(video.durationSeconds));
        // Sent as text, unlike the other numbers: a file above 2147483647 bytes would not fit
        // their Int32.
        reply.Insert(u"videoSize", winrt::box_value(widenToPlatformString(std::to_string(size))));
        reply.Insert(u"thumbnailWidth", winrt::box_value<std::int32_t>(video.thumbnailWidth));
        reply.Insert(u"thumbnailHeight", winrt::box_value<std::int32_t>(video.thumbnailHeight));
    } catch (...) {
        reply.Insert(kSuccess, winrt::box_value(false));
    }
}

void ServiceControl::dispatchNetworkServer(const AppServiceRequestReceivedEventArgs& args,
                                           const AppServiceDeferral& deferral, const ValueSet& message,
                                           ValueSet& reply, bool& heldBack) {
    StartReplyContext context{args, kSuccess, reply, deferral};
    // The lambda keeps its own copy of the context, because the start's report may come after this
    // method has returned.
    NetworkServerRequests::Call call{message, reply,
                                     [context](bool started) { sendDeferredStartReply(context, started); }};
    networkRequests_.handle(call);
    // The call ends with this method, so the flag is passed out for answer to see. It stays set
    // even when the held reply has already been sent.
    heldBack = call.heldBack;
}

// An unknown method gets an empty reply here, without the success flag that the network branch
// would give it.
void ServiceControl::dispatchCrashLog(const ValueSet& message, ValueSet& reply) {
    try {
        hstring method = readText(message, u"METHOD_NAME");
        if (method == hstring(u"initKestrine")) {
            // Everything is read before init is called, so a bad value means no init at all. That
            // includes osVersion, which is required but not passed on.
            std::int32_t appId = readInt(message, u"appId");
            bool isOverseas = readBool(message, u"isOverseas");
            std::string deviceID = platformStringToUtf8(readText(message, u"deviceID"));
            std::string uuid = platformStringToUtf8(readText(message, u"uuid"));
            std::string appVersion = platformStringToUtf8(readText(message, u"appVersion"));
            (void)readText(message, u"osVersion");
            std::string instanceName = platformStringToUtf8(readPathText(message, u"instanceName"));
            std::string rootDirect = platformStringToUtf8(readPathText(message, u"rootDirect"));
            std::string processId = platformStringToUtf8(readText(message, u"processId"));
            int result = kestrinClient_.init(processId, rootDirect, appId, isOverseas, deviceID, uuid,
                                             appVersion, instanceName);
            reply.Insert(kSuccess, winrt::box_value(result == 0));
        } else if (method == hstring(u"writeTreLog")) {
            std::int32_t level = readInt(message, u"logLevel");
            std::string tag = platformStringToUtf8(readText(message, u"tag"));
            std::string text = platformStringToUtf8(readText(message, u"message"));
            kestrinClient_.writeTreLog(level, tag, text);
            // Means only that the call returned without throwing; no result of the write is looked
            // at.
            reply.Insert(kSuccess, winrt::box_value(true));
        }
    } catch (...) {
        reply.Insert(kSuccess, winrt::box_value(false));
    }
}

} // namespace tervalo::service
