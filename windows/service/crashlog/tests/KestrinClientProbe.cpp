// Sets the crash library up from wherever this program lies and writes one log line; prints init's answer.
#include "crashlog/KestrinClient.h"

#include <cstdio>

using namespace tervalo::service;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: KestrinClientProbe <root folder>\n");
        return 2;
    }
    KestrinClient client;
    int result = client.init("4242", argv[1], 7, false, "device", "uuid", "1.0", "probe");
    client.writeTreLog(2, "Probe", "hello");
    std::printf("init %d\n", result);
    return 0;
}
