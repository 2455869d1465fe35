// The script module "OrvelFFmpeg".
#include "RNOrvelFFmpeg/OrvelFFmpegModule.h"

#include "ServiceRequestClient/ServiceRequestClient.h"
#include "foundation/Inspectable.h"
#include "storage/ApplicationData.h"
#include "win32/Win32.h"

#include <charconv>
#include <stdexcept>

namespace winrt::RNOrvelFFmpeg {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueObject;
using Microsoft::ReactNative::ReactContext;
using Microsoft::ReactNative::ReactError;
using Microsoft::ReactNative::ReactPromise;
using tervalo::modules::RequestServiceType;
using tervalo::modules::ServiceReply;

namespace {

// Turns one script call into one request to the desktop service and turns the reply into a result
// object. Initialize works out the thumbnail folder from the local folder and this constant, whose
// leading backslash lets it be appended directly to the path. fetchVideoInfo then checks the
// options, finds the shared connection and sends the request; a callback completes the result and
// settles the promise. Expected service failures share one named error, while exceptions carry
// their own reason.
constexpr char16_t kThumbnailFolder[] = u"\\defaultUser\\Video\\thumbnail";

// Returns a reference into the caller's map, so the map must outlive it. A missing key throws,
// which fetchVideoInfo turns into a rejection.
const std::string& option(const std::map<std::string, std::string>& options, const char* name) {
    auto found = options.find(name);
    if (found == options.end()) {
        throw std::invalid_argument(std::string("the option \"") + name + "\" is missing");
    }
    return found->second;
}

// The whole text must be a number that fits T. "12kB" fails because parsing stops at the "k", and
// "99999999999" fails as an int32 because it is out of range. Leading spaces and a plus sign fail
// too.
template <typename T> T parseDecimal(const std::string& text, const char* what) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw std::invalid_argument(std::string(what) + " \"" + text + "\" is not a decimal integer");
    }
    return value;
}

} // namespace

// The key "thunbnailName" differs from the option "thumbnailName" that the script passes in. The
// tests compare keys and order exactly, so changing the spelling here breaks the script's
// contract.
JSValue ToJSValue(const OrvelFFmpegVideoInfoResponse& response) {
    return JSValueObject{{"videoPath", response.videoPath},
                         {"videoWidth", response.videoWidth},
                         {"videoHeight", response.videoHeight},
                         {"videoDuration", response.videoDuration},
                         {"videoSize", response.videoSize},
                         {"thunbnailName", response.thunbnailName},
                         {"thumbnailPath", response.thumbnailPath},
                         {"thumbnailWidth", response.thumbnailWidth},
                         {"thumbnailHeight", response.thumbnailHeight}};
}

void OrvelFFmpegModule::Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                                 const std::shared_ptr<OrvelFFmpegModule>& module) {
    builder.AddMethod("fetchVideoInfo", module, &OrvelFFmpegModule::fetchVideoInfo);
    builder.AddInitializer(module, &OrvelFFmpegModule::Initialize);
}

// The path is stored before the folder is created, so if only the creation fails, later calls
// still have a path to send. If the local folder itself can't be read, the path stays empty and
// fetchVideoInfo rejects.
void OrvelFFmpegModule::Initialize(const ReactContext& context) {
    context_ = context;
    try {
        auto local = Windows::Storage::ApplicationData::Current().LocalFolder();
        _pictureDirectPath = hstring(local.Path().str() + kThumbnailFolder);
        // OpenIfExists lets a second start reuse the folder, and get() waits until it is there.
        local.CreateFolderAsync(kThumbnailFolder, Windows::Storage::CreationCollisionOption::OpenIfExists)
            .get();
    } catch (const std::exception& error) {
        ::OutputDebugStringA(
            (std::string("OrvelFFmpeg: the thumbnail folder could not be made: ") + error.what()).c_str());
    }
}

// Options are checked before the connection, so a bad option is reported even when no service is
// connected.
void OrvelFFmpegModule::fetchVideoInfo(std::map<std::string, std::string> options,
                                       ReactPromise<OrvelFFmpegVideoInfoResponse> promise) {
    try {
        const std::string videoPath = option(options, "videoPath");
        const std::string thumbnailName = option(options, "thumbnailName");
        const auto width =
            parseDecimal<std::int32_t>(option(options, "thumbnailWidth"), "the thumbnail width");
        if (_pictureDirectPath.empty()) {
            // Without the local folder the thumbnail would land wherever "\" + name leads.
            throw std::runtime_error("the thumbnail folder is unknown");
        }
        const hstring thumbnailPath(_pictureDirectPath.str() + u"\\" + to_hstring(thumbnailName).str());
        // Built up front because both the missing connection and the reply callback use it. There
        // is no space before "thumbnail", and the tests compare the exact text.
        const ReactError failed{"FetchVideoThumbnailFailed",
                                "fetch video: " + videoPath + "thumbnail failed"};

        auto connection = tervalo::modules::FindSharedConnection(context_.Properties());
        if (!connection) {
            promise.Reject(failed);
            return;
        }
        auto request = tervalo::modules::MakeServiceRequest(RequestServiceType::VideoInfo);
        request.Insert(u"videoFilePath", box_value(to_hstring(videoPath)));
        request.Insert(u"thumbnailPath", box_value(thumbnailPath));
        request.Insert(u"thumbnailWidth", box_value(width));
        // The single width also goes out as the height, so "320" sends 320 and 320. The height the
        // script gets comes from the reply instead.
        request.Insert(u"thumbnailHeight", box_value(width));

        OrvelFFmpegVideoInfoResponse result;
        result.videoPath = videoPath;
        result.thunbnailName = thumbnailName;
        result.thumbnailPath = to_string(thumbnailPath);
        tervalo::modules::SendServiceRequest(
            connection, request,
            [promise, failed, result](const ServiceReply& reply) mutable {
                using tervalo::modules::ReplyValue;
                // The state is tested first, so success() is not asked of a reply that did not
                // arrive properly.
                if (!reply.good || !reply.success()) {
                    promise.Reject(failed);
                    return;
                }
                result.videoWidth = ReplyValue<std::int32_t>(reply.message, u"videoWidth");
                result.videoHeight = ReplyValue<std::int32_t>(reply.message, u"videoHeight");
                result.videoDuration = ReplyValue<std::int32_t>(reply.message, u"videoDuration");
                // The size travels as text and is parsed to 64 bits, since 3000000000 bytes would
                // not fit an int32.
                result.videoSize = parseDecimal<std::int64_t>(
                    to_string(ReplyValue<hstring>(reply.message, u"videoSize")), "the reply's \"videoSize\"");
                result.thumbnailWidth = ReplyValue<std::int32_t>(reply.message, u"thumbnailWidth");
                result.thumbnailHeight = ReplyValue<std::int32_t>(reply.message, u"thumbnailHeight");
                promise.Resolve(result);
            },
            tervalo::modules::RejectOnBodyError(promise));
    } catch (...) {
        // Covers errors thrown before or while sending; errors inside the callback go through
        // RejectOnBodyError.
        promise.Reject(tervalo::modules::BodyError(std::current_exception()));
    }
}

} // namespace winrt::RNOrvelFFmpeg
