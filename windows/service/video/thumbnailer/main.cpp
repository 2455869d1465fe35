// tervalo-thumbnailer: the package's helper that runs video thumbnail extractions for TervaloService.
#include "video/ThumbnailerService.h"

#include <cstdio>
#include <cstring>
#include <exception>

// Serves thumbnail requests only when --serve is the single argument, and returns the server's own
// result; any other command line gives 64, and an escaping std::exception gives 2.
int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--serve") != 0) {
        std::fprintf(stderr, "tervalo-thumbnailer is started by TervaloService, not by hand.\n");
        return 64;
    }
    try {
        return tervalo::service::serveThumbnailRequests(3);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tervalo-thumbnailer: %s\n", error.what());
        return 2;
    }
}
