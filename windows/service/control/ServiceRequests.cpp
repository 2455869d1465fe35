// The dispatcher's branches for video information, the network server and the crash library.
#include "control/ServiceControl.h"

#include "control/AppOperations.h"
#include "control/MessageValues.h"
#include "control/StartReplyContext.h"
#include "network/PortChecks.h"
#include "text/TextConversions.h"
#include "video/GuardedExtraction.h"
#include "win32/Win32.h"

namespace tervalo::service {
namespace {

constexpr const char16_t* kSuccess = u"success";

std::int64_t fileSizeOf(const std::u16string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return -1;
    }
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                     data.nFileSizeLow);
}

std::vector<std::string> utf8List(const std::vector<hstring>& texts) {
    std::vector<std::string> list;
    list.reserve(texts.size());
    for (const auto& text : texts) {
        list.push_back(platformStringToUtf8(text));
    }
    return list;
}

} // namespace

void sendDeferredStartReply(const StartReplyContext& context, bool result) {
    context.reply.Insert(context.successKey, winrt::box_value(result));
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
        std::int64_t size = fileSizeOf(videoPath.str());
        int duration = 0, videoWidth = 0, videoHeight = 0, thumbnailWidth = 0, thumbnailHeight = 0;
        int result =
            extractVideoThumbnailGuarded(platformStringToUtf8(videoPath), platformStringToUtf8(thumbnailPath),
                                         requestedWidth, requestedHeight, duration, videoWidth, videoHeight,
                                         thumbnailWidth, thumbnailHeight, &videoCancel_);
        if (result != 0) {
            duration = videoWidth = videoHeight = thumbnailWidth = thumbnailHeight = 0;
        }
        reply.Insert(kSuccess, winrt::box_value(true));
        reply.Insert(u"videoWidth", winrt::box_value<std::int32_t>(videoWidth));
        reply.Insert(u"videoHeight", winrt::box_value<std::int32_t>(videoHeight));
        reply.Insert(u"videoDuration", winrt::box_value<std::int32_t>(duration));
        reply.Insert(u"videoSize", winrt::box_value(widenToPlatformString(std::to_string(size))));
        reply.Insert(u"thumbnailWidth", winrt::box_value<std::int32_t>(thumbnailWidth));
        reply.Insert(u"thumbnailHeight", winrt::box_value<std::int32_t>(thumbnailHeight));
    } catch (...) {
        reply.Insert(kSuccess, winrt::box_value(false));
    }
}

void ServiceControl::dispatchNetworkServer(const AppServiceRequestReceivedEventArgs& args,
                                           const AppServiceDeferral& deferral, const ValueSet& message,
                                           ValueSet& reply, bool& heldBack) {
    bool startHandedOver = false;
    std::optional<StartReplyContext> context;
    try {
        reply.Insert(kSuccess, winrt::box_value(true));
        hstring method = readText(message, u"METHOD_NAME");
        if (method == hstring(u"getSocketUDPIsRunning")) {
            reply.Insert(u"socketUDPRunning", winrt::box_value(socketUDP.running()));
        } else if (method == hstring(u"getSocketUDPBroadcastAddresses")) {
            winrt::com_array_hstring addresses;
            for (const auto& address : socketUDP.getBroadcastAddresses()) {
                addresses.push_back(widenToPlatformString(address));
            }
            if (!addresses.empty()) {
                reply.Insert(u"broadcastAddresses", winrt::box_value(addresses));
            }
        } else if (method == hstring(u"getSocketUDPNum")) {
            reply.Insert(u"socketUDPNum", winrt::box_value<std::int32_t>(socketUDP.wsaResult()));
        } else if (method == hstring(u"startUDPBroadcastSocket")) {
            std::int32_t port = readInt(message, u"port");
            bool running = socketUDP.startBroadcastSocket(port);
            reply.Insert(kSuccess, winrt::box_value(running));
            reply.Insert(u"socketUDPNum", winrt::box_value<std::int32_t>(socketUDP.wsaResult()));
        } else if (method == hstring(u"closeSocketUDP")) {
            (void)readInt(message, u"socketUDPNum");
            reply.Insert(kSuccess, winrt::box_value(socketUDP.closeSocket()));
        } else if (method == hstring(u"sendBroadcast")) {
            std::string text = platformStringToUtf8(readText(message, u"message"));
            auto addresses = utf8List(readTextArray(message, u"broadcastAddresses"));
            reply.Insert(kSuccess, winrt::box_value(socketUDP.sendBroadcast(addresses, text)));
        } else if (method == hstring(u"checkUDPPortAvailable")) {
            reply.Insert(kSuccess, winrt::box_value(isUdpPortFree(readInt(message, u"port"))));
        } else if (method == hstring(u"getTcpServerIsRunning")) {
            reply.Insert(u"tcpServerIsRunning", winrt::box_value(tcpServer.isRunning()));
        } else if (method == hstring(u"checkTCPPortAvailable")) {
            reply.Insert(kSuccess, winrt::box_value(isTcpPortFree(readInt(message, u"port"))));
        } else if (method == hstring(u"loadTCPServerVideoListInfo")) {
            std::string path = platformStringToUtf8(readPathText(message, u"videoListInfoFilePath"));
            reply.Insert(kSuccess, winrt::box_value(tcpServer.loadVideoListInfo(path)));
        } else if (method == hstring(u"loadTCPServerSubtitleFileFormats")) {
            tcpServer.setSubtitleFormats(utf8List(readTextArray(message, u"formats")));
            reply.Insert(kSuccess, winrt::box_value(true));
        } else if (method == hstring(u"startTCPServerWithIPAddress")) {
            heldBack = true;
            context = StartReplyContext{args, kSuccess, reply, deferral};
            hstring address = readText(message, u"ipAddress");
            std::int32_t port = readInt(message, u"port");
            if (address.empty()) {
                sendDeferredStartReply(*context, false);
                return;
            }
            tcpServer.startWithIPAddress(
                port, [held = *context](bool started) { sendDeferredStartReply(held, started); },
                platformStringToUtf8(address));
            startHandedOver = true;
        } else if (method == hstring(u"closeTCPServer")) {
            reply.Insert(kSuccess, winrt::box_value(tcpServer.isRunning() && tcpServer.stop()));
        }
    } catch (...) {
        if (context && !startHandedOver) {
            sendDeferredStartReply(*context, false);
            return;
        }
        if (!startHandedOver) {
            reply.Insert(kSuccess, winrt::box_value(false));
        }
    }
}

void ServiceControl::dispatchCrashLog(const ValueSet& message, ValueSet& reply) {
    try {
        hstring method = readText(message, u"METHOD_NAME");
        if (method == hstring(u"initKestrine")) {
            std::int32_t appId = readInt(message, u"appId");
            bool isOverseas = readBool(message, u"isOverseas");
            std::string deviceID = platformStringToUtf8(readText(message, u"deviceID"));
            std::string uuid = platformStringToUtf8(readText(message, u"uuid"));
            std::string appVersion = platformStringToUtf8(readText(message, u"appVersion"));
            (void)readText(message, u"osVersion");
            std::string instanceName = platformStringToUtf8(readPathText(message, u"instanceName"));
            std::string rootDirect = platformStringToUtf8(readPathText(message, u"rootDirect"));
            std::string processId = platformStringToUtf8(readText(message, u"processId"));
            int result = kestrinClient.init(processId, rootDirect, appId, isOverseas, deviceID, uuid,
                                            appVersion, instanceName);
            reply.Insert(kSuccess, winrt::box_value(result == 0));
        } else if (method == hstring(u"writeTreLog")) {
            std::int32_t level = readInt(message, u"logLevel");
            std::string tag = platformStringToUtf8(readText(message, u"tag"));
            std::string text = platformStringToUtf8(readText(message, u"message"));
            kestrinClient.writeTreLog(level, tag, text);
            reply.Insert(kSuccess, winrt::box_value(true));
        }
    } catch (...) {
        reply.Insert(kSuccess, winrt::box_value(false));
    }
}

} // namespace tervalo::service
