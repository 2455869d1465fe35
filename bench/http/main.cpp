// Bench-only host of the video server: runs TCPServer in-process on an address, a port and a video
// list file until its standard input ends. Prints "started true" or "started false" once started.
#include "http/TCPServer.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>

using namespace tervalo::service;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: http-bench-server ADDRESS PORT VIDEO_LIST_FILE\n";
        return 2;
    }
    TCPServer server;
    if (!server.loadVideoListInfo(argv[3])) {
        std::cerr << "video list file not found: " << argv[3] << "\n";
        return 1;
    }
    auto report = std::make_shared<std::promise<bool>>();
    server.startWithIPAddress(
        std::atoi(argv[2]), [report](bool ok) { report->set_value(ok); }, argv[1]);
    bool started = report->get_future().get();
    std::cout << "started " << (started ? "true" : "false") << std::endl;
    if (!started) {
        return 1;
    }
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    }
    return server.stop() ? 0 : 1;
}
