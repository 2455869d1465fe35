// tervalo: the app that hosts the script bundle and the native modules.
#include "tervalo/Program.h"

#include <csignal>

int main(int argc, char** argv) {
    // A peer that went away (the control channel, the script) must not end the app.
    std::signal(SIGPIPE, SIG_IGN);
    return tervalo::app::Program::Main(argc, argv);
}
