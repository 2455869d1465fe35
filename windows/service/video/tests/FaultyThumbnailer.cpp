// tervalo-thumbnailer-faulty: the thumbnail helper for tests, which misbehaves when a video's file name
// begins with "fault-<kind>" and serves every other request as the real helper does. A hanging helper
// first leaves "<video>.hung" beside the video, so that a test knows the request reached it.
#include "video/ThumbnailerService.h"

#include "foundation/UniqueFd.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace tervalo::service;

namespace {

using tervalo::service::encodeReply;
using tervalo::service::ThumbnailReply;
using tervalo::service::ThumbnailRequest;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const ThumbnailReply& reply) {
    auto frame = encodeReply(reply);
    return Bytes(frame.begin(), frame.end());
}

std::optional<Bytes> misbehaveIfAsked(const ThumbnailRequest& request) {
    std::string_view name = request.videoPath;
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
        name = name.substr(slash + 1);
    }
    if (name.substr(0, 6) != "fault-") {
        return std::nullopt;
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
        tervalo::UniqueFd(
            ::open((request.videoPath + ".hung").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        for (;;) {
            ::pause();
        }
    } else if (asks("garbage")) {
        return Bytes(tervalo::service::kReplySize, 0x5A);
    } else if (asks("half")) {
        Bytes reply = bytesOf(ThumbnailReply{0, 1, 2, 3, 4, 5});
        reply.resize(reply.size() / 2);
        return reply;
    } else if (asks("hog")) {
        // Asks for more address space than a helper may have; answers whether it got it.
        void* block = std::malloc(std::size_t{3} << 30);
        bool got = block != nullptr;
        std::free(block);
        return bytesOf(got ? ThumbnailReply{0, 1, 2, 3, 4, 5} : ThumbnailReply{});
    } else if (asks("badsize")) {
        return bytesOf(ThumbnailReply{0, 1, 640, 480, -320, 240});
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--serve") != 0) {
        return 64;
    }
    return tervalo::service::serveThumbnailRequests(3, misbehaveIfAsked);
}
