// What the benchmark programs share: medians of noisy timings, and a timed run of a program they compare
// against, with its own peak memory.
#pragma once

#include <string>
#include <vector>

namespace tervalo::bench {

// The middle value (upper middle of an even count); 0 for none.
double median(std::vector<double> values);

struct CommandRun {
    double seconds = 0;
    long maxRssKb = 0; // the program's own peak, from wait4
    int status = -1;   // -1 when it could not be started or did not end within an hour
};

// Runs a program without a shell: arguments[0] is looked up on PATH, standard output goes to outPath,
// standard error is dropped.
CommandRun runCommand(const std::vector<std::string>& arguments, const std::string& outPath = "/dev/null");

} // namespace tervalo::bench
