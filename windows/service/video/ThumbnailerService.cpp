// The helper's loop over the socket, and the misbehaviours that tests ask of it.
#include "video/ThumbnailerService.h"

#include "foundation/FdIo.h"
#include "video/ThumbnailerProtocol.h"
#include "video/VideoThumbnail.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace tervalo::video {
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

std::string_view fileNameOf(std::string_view path) {
    auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The misbehaviours a test can ask for; returns normally only for a name that asks for none.
void misbehaveIfAsked(int socket, const ThumbnailRequest& request) {
    std::string_view name = fileNameOf(request.videoPath);
    if (name.substr(0, 6) != "fault-") {
        return;
    }
    std::string_view kind = name.substr(6);
    auto asks = [&](std::string_view what) { return kind.substr(0, what.size()) == what; };
    if (asks("segv")) {
        std::raise(SIGSEGV);
    } else if (asks("abort")) {
        std::abort();
    } else if (asks("exit")) {
        ::_exit(3);
    } else if (asks("hang")) {
        for (;;) {
            ::pause();
        }
    } else if (asks("garbage")) {
        std::uint8_t junk[kReplySize];
        std::memset(junk, 0x5A, sizeof junk);
        (void)writeExactly(socket, junk, sizeof junk);
        ::_exit(0);
    } else if (asks("half")) {
        auto reply = encodeReply(ThumbnailReply{0, 1, 2, 3, 4, 5});
        (void)writeExactly(socket, reply.data(), reply.size() / 2);
        ::_exit(0);
    } else if (asks("hog")) {
        // Asks for more address space than a helper may have; answers whether it got it.
        void* block = std::malloc(std::size_t{3} << 30);
        bool got = block != nullptr;
        std::free(block);
        auto reply = got ? encodeReply(ThumbnailReply{0, 1, 2, 3, 4, 5}) : encodeReply(ThumbnailReply{});
        (void)writeExactly(socket, reply.data(), reply.size());
        ::_exit(0);
    } else if (asks("badsize")) {
        auto reply = encodeReply(ThumbnailReply{0, 1, 640, 480, -320, 240});
        (void)writeExactly(socket, reply.data(), reply.size());
        ::_exit(0);
    }
}

} // namespace

int serveThumbnailRequests(int socket) {
    const char* faults = std::getenv("TERVALO_THUMBNAILER_TEST_FAULTS");
    bool testFaults = faults != nullptr && std::string_view(faults) == "1";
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
        if (testFaults) {
            misbehaveIfAsked(socket, *request);
        }
        ThumbnailReply reply;
        reply.result =
            extractVideoThumbnail(request->videoPath, request->thumbnailPath, request->requestedWidth,
                                  request->requestedHeight, reply.durationSeconds, reply.videoWidth,
                                  reply.videoHeight, reply.thumbnailWidth, reply.thumbnailHeight);
        auto frame = encodeReply(reply);
        if (!writeExactly(socket, frame.data(), frame.size())) {
            return 2;
        }
        // The picture buffers of a large video go back to the system while this helper waits.
        malloc_trim(0);
    }
}

} // namespace tervalo::video
