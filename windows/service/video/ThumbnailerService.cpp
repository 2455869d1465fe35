// The helper's loop over the socket.
#include "video/ThumbnailerService.h"

#include "foundation/FdIo.h"
#include "video/ThumbnailerProtocol.h"
#include "video/VideoThumbnail.h"
#include "win32/Win32.h"

#include <cerrno>
#include <cstdarg>
#include <malloc.h>
#include <string>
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

// FFmpeg's messages join the service's own on the debug channel (its log file), rather than the terminal
// of whoever started the app. A message may come in pieces; a line is written once it is whole.
void logToDebugChannel(void* object, int level, const char* format, va_list arguments) {
    if (level > av_log_get_level()) {
        return;
    }
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char piece[1024];
    if (av_log_format_line2(object, level, format, arguments, piece, sizeof piece, &printPrefix) < 0) {
        return;
    }
    pending += piece;
    if (pending.empty() || (pending.back() != '\n' && pending.size() < 4096)) {
        return;
    }
    if (pending.back() != '\n') {
        pending += '\n';
        printPrefix = 1;
    }
    OutputDebugStringA(("tervalo-thumbnailer: " + pending).c_str());
    pending.clear();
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
    // Warnings about odd files are noise; errors are worth a line in the log.
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(logToDebugChannel);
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
