// Medians and timed program runs for the benchmark programs.
#include "BenchSupport.h"

#include "foundation/ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <system_error>

namespace tervalo::bench {

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    // The vector is passed by value, so sorting it leaves the caller's order alone. Index size / 2
    // picks element 2 for five values and also for four.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

CommandRun runCommand(const std::vector<std::string>& arguments, const std::string& outPath) {
    CommandRun run;
    if (arguments.empty()) {
        return run;
    }
    SpawnOptions options;
    options.arguments.assign(arguments.begin() + 1, arguments.end());
    options.input = StandardStream::Inherit();
    options.output = StandardStream::File(outPath, O_WRONLY | O_CREAT | O_TRUNC);
    options.error = StandardStream::Null();
    // The clock starts before the spawn, so the cost of creating the process is part of the
    // measured time.
    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::Spawn(arguments[0], options);
    } catch (const std::system_error&) {
        return run;
    }
    auto status = child->WaitFor(std::chrono::hours(1));
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.maxRssKb = child->PeakMemoryKiB().value_or(0);
    // An empty status becomes -1 while seconds still holds the time waited; a failed start returns
    // earlier with seconds at 0.
    run.status = status.value_or(-1);
    return run;
}

} // namespace tervalo::bench
