// The helper's loop over the socket.
#include "video/ThumbnailerService.h"

#include "foundation/FdIo.h"
#include "video/ThumbnailerProtocol.h"
#include "video/VideoThumbnail.h"
#include "win32/Win32.h"

#include <cerrno>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace tervalo::service {
namespace {

// The address space a helper may use: a hostile file then costs one failed request and at most this much.
// An 8K picture with its decoder's reference frames fits well within it.
constexpr rlim_t kMemoryLimit = rlim_t{1} << 30;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // the sanitizers reserve terabytes of address space up front
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

void limitMemory() {
    if (kSanitized) {
        return;
    }
    rlimit limit{kMemoryLimit, kMemoryLimit};
    (void)::setrlimit(RLIMIT_AS, &limit);
}

enum class Read { Done, End, Failed };

Read readExactly(int socket, std::uint8_t* data, std::size_t size) {
    IoResult result = ReadAll(socket, data, size);
    if (result) {
        return Read::Done;
    }
    return result.status == IoResult::Status::EndOfStream && result.transferred == 0 ? Read::End
                                                                                     : Read::Failed;
}

[[nodiscard]] bool writeExactly(int socket, const std::uint8_t* data, std::size_t size) {
    return static_cast<bool>(WriteAll(socket, data, size));
}

} // namespace

int serveThumbnailRequests(int socket, const AnswerInstead& answerInstead) {
    // Nobody reads this process's standard error but a developer; warnings about odd files are noise.
    av_log_set_level(AV_LOG_ERROR);
    limitMemory();
    std::vector<std::uint8_t> payload;
    for (;;) {
        std::array<std::uint8_t, kRequestHeaderSize> header{};
        Read read = readExactly(socket, header.data(), header.size());
        if (read == Read::End) {
            return 0;
        }
        if (read == Read::Failed) {
            return 2;
        }
        std::optional<std::size_t> size = requestPayloadSize(header);
        if (!size) {
            return 2;
        }
        payload.resize(*size);
        if (readExactly(socket, payload.data(), payload.size()) != Read::Done) {
            return 2;
        }
        std::optional<ThumbnailRequest> request = decodeRequestPayload(payload);
        if (!request) {
            return 2;
        }
        if (answerInstead) {
            if (std::optional<std::vector<std::uint8_t>> last = answerInstead(*request)) {
                return writeExactly(socket, last->data(), last->size()) ? 0 : 2;
            }
        }
        VideoThumbnailResult extracted = extractVideoThumbnail(
            request->videoPath, request->thumbnailPath, request->requestedWidth, request->requestedHeight);
        if (extracted.result != 0) {
            OutputDebugStringA(("video thumbnail helper: " + describeFailure(extracted.failure) + " for " +
                                request->videoPath + "\n")
                                   .c_str());
        }
        ThumbnailReply reply{extracted.result,      extracted.durationSeconds, extracted.videoWidth,
                             extracted.videoHeight, extracted.thumbnailWidth,  extracted.thumbnailHeight};
        auto frame = encodeReply(reply);
        if (!writeExactly(socket, frame.data(), frame.size())) {
            return 2;
        }
        // The picture buffers of a large video go back to the system while this helper waits.
        malloc_trim(0);
    }
}

} // namespace tervalo::service
