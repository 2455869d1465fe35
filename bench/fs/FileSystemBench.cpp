// The file-system module's figures beside the tools a user would pick instead: hash of a cached file
// against openssl dgst and coreutils' sums (and openssl speed in memory), and readFile/writeFile of a
// large file through the real script bridge against coreutils' base64. Medians, ratios, peak memory.
#include "BenchSupport.h"
#include "RNFS/ReactPackageProvider.h"
#include "foundation/ChildProcess.h"

#include "reactnative/ReactInstance.h"
#include "reactnative/ScriptBridge.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <vector>

namespace {

using tervalo::bench::CommandRun;
using tervalo::bench::median;
using tervalo::bench::runCommand;

using namespace winrt::Microsoft::ReactNative;
using winrt::Windows::Foundation::IInspectable;
using Clock = std::chrono::steady_clock;
constexpr double kMiB = 1024.0 * 1024.0;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// This process's peak resident memory so far, in KiB.
long peakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// Writing 5 here sets the kernel's peak back to the current resident size, so the next peakRssKb
// tells about the work since this call and not about an earlier, larger step. The temporary stream
// is flushed when the statement ends.
void resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs the command through the shell, so pipes and redirections work. If popen fails the result is
// empty, and the caller has to cope with that.
std::string commandOutput(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        output += buffer;
    }
    return output;
}

void makeFile(const std::string& path, size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint64_t x = 88172645463325252ULL;
    for (auto& c : block) {
        // A xorshift step, of which the lowest byte is kept. The state must not start at zero,
        // since shifts and xors would leave it there.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    for (size_t written = 0; written < bytes; written += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
    }
}

// The common start of both benches: an instance with just the module under test. benchContent adds
// the script's settings to its own copy.
ReactInstanceSettings moduleSettings() {
    ReactInstanceSettings settings;
    settings.PackageProviders().push_back(std::make_shared<winrt::RNFS::ReactPackageProvider>());
    return settings;
}

// For each digest, times the module's calls first, then openssl and the matching coreutils program
// on the same cached file. One instance serves all digests, so its creation isn't part of the
// timings.
int benchHash(const std::string& folder, int runs) {
    const std::string file = folder + "/hash-1GiB.bin";
    const size_t bytes = size_t{1} << 30;
    makeFile(file, bytes);
    runCommand({"cat", file}); // into the page cache
    auto instance = ReactInstance::Create(moduleSettings());
    std::printf("hash of a cached 1 GiB file, MB/s (10^6 bytes), median of %d runs\n", runs);
    std::printf("%-8s %10s %12s %8s %12s %8s %12s\n", "digest", "ours", "openssl dgst", "ratio", "coreutils",
                "ratio", "peak +MiB");
    for (const std::string algorithm : {"md5", "sha1", "sha256", "sha384", "sha512"}) {
        std::vector<double> ours, openssl, coreutils;
        // Reset for each digest, so that the growth printed belongs to this one. It is read again
        // before the tools are run.
        resetPeakRss();
        long before = peakRssKb();
        for (int i = 0; i < runs; ++i) {
            auto start = Clock::now();
            auto result =
                instance->CallMethod("RNFSManager", "hash", {file, algorithm}).Wait(std::chrono::minutes(5));
            ours.push_back(secondsSince(start));
            // An empty result is what a wait without an answer leaves, and it counts as a failure
            // like a rejection does.
            if (!result || result->Outcome != CallOutcome::Resolved) {
                std::fprintf(stderr, "hash %s failed\n", algorithm.c_str());
                return 1;
            }
        }
        long grown = peakRssKb() - before;
        for (int i = 0; i < runs; ++i) {
            // The name makes both commands: sha256 becomes "-sha256" for openssl and "sha256sum"
            // for coreutils. Their times include starting a process, which ours don't.
            openssl.push_back(runCommand({"openssl", "dgst", "-" + algorithm, file}).seconds);
            coreutils.push_back(runCommand({algorithm + "sum", file}).seconds);
        }
        // 1 GiB is 1073.7 MB, so a median of 0.5 s gives 2147 MB/s. The ratios divide our speed by
        // the tool's: above 1 the module is faster.
        double mbOurs = bytes / 1e6 / median(ours);
        double mbOpenssl = bytes / 1e6 / median(openssl);
        double mbCoreutils = bytes / 1e6 / median(coreutils);
        std::printf("%-8s %10.0f %12.0f %7.2fx %12.0f %7.2fx %12.1f\n", algorithm.c_str(), mbOurs, mbOpenssl,
                    mbOurs / mbOpenssl, mbCoreutils, mbOurs / mbCoreutils, grown / 1024.0);
    }
    // openssl speed prints thousands of bytes per second; its last column is the largest block.
    std::string speed =
        commandOutput("openssl speed -evp sha256 -bytes 1048576 -seconds 2 2>/dev/null | tail -1");
    double kbps = 0;
    char name[64] = {};
    // From "sha256 2100000.00k" this takes the name and 2100000, printed as 2100 MB/s. If openssl
    // is absent or prints something else, fewer than two fields match and the line is left out.
    if (std::sscanf(speed.c_str(), "%63s %lfk", name, &kbps) == 2) {
        std::printf("openssl speed -evp sha256 in memory: %.0f MB/s\n", kbps / 1000);
    }
    instance->Unload();
    std::filesystem::remove(file);
    return 0;
}

// The meeting point of bench and script: the script gets its parameters from the public fields as
// module constants and hands its figures to report, while the bench's thread blocks in
// WaitForReport.
class BenchProbe {
public:
    // The results are stored before the promise resolves, so a script that exits on seeing it
    // settle has already delivered them.
    void report(JSValue results, ReactPromise<bool> promise) {
        {
            std::scoped_lock lock(mutex_);
            report_ = std::move(results);
        }
        reported_.notify_all();
        promise.Resolve(true);
    }
    // Checks the stored value and not just the signal, so a report that came before the wait began
    // isn't missed. After ten minutes the text "no report" stands in for the results.
    JSValue WaitForReport() {
        std::unique_lock lock(mutex_);
        reported_.wait_for(lock, std::chrono::minutes(10), [&] { return report_.has_value(); });
        return report_.value_or(JSValue("no report"));
    }
    // Set before the instance is created and not changed afterwards; the constant provider reads
    // them without the mutex. Both sizes are in bytes.
    std::string folder;
    std::string file;
    std::int64_t size = 0;
    std::int64_t piece = 0;

private:
    std::mutex mutex_;
    std::condition_variable reported_;
    std::optional<JSValue> report_;
};

class BenchPackage : public IReactPackageProvider {
public:
    explicit BenchPackage(std::shared_ptr<BenchProbe> probe) : probe_(std::move(probe)) {}
    void CreatePackage(IReactPackageBuilder& packageBuilder) override {
        // The lambdas hold the probe by shared pointer, so it lives as long as any of them, even
        // if the package goes first.
        packageBuilder.AddModule("RNFSBenchProbe", [probe = probe_](IReactModuleBuilder& builder) {
            builder.AddConstantProvider([probe](const IJSValueWriter& writer) {
                writer.WriteProperty("folder", probe->folder);
                writer.WriteProperty("file", probe->file);
                writer.WriteProperty("size", probe->size);
                writer.WriteProperty("piece", probe->piece);
            });
            builder.AddMethod("report", probe, &BenchProbe::report);
            return IInspectable::from(probe);
        });
    }

private:
    std::shared_ptr<BenchProbe> probe_;
};

// Measures the same content three ways: coreutils' base64 as the yardstick, the module called in
// this process, and the module called by a script over the bridge. Comparing the last two shows
// what the bridge costs.
int benchContent(const std::string& folder, const std::string& prelude, const std::string& bundleFolder) {
    auto probe = std::make_shared<BenchProbe>();
    probe->folder = folder;
    probe->file = folder + "/content-256MiB.bin";
    probe->size = std::int64_t{256} << 20;
    // 32 MiB becomes 44739244 base64 characters, about 42.7 MiB. The whole file would take about
    // 341 MiB, far beyond one such line.
    probe->piece = std::int64_t{32} << 20; // its base64 fits one 64 MiB bridge line
    makeFile(probe->file, static_cast<size_t>(probe->size));
    // Reads the file once so that it is cached before the first timing; otherwise base64, which
    // goes first, might be charged for the disk.
    runCommand({"cat", probe->file});

    // The order matters: the encoded file made here is the input of the decode. -w0 leaves out
    // line breaks, so it is one unbroken line.
    CommandRun encode = runCommand({"base64", "-w0", probe->file}, folder + "/content.b64");
    CommandRun decode = runCommand({"base64", "-d", folder + "/content.b64"}, folder + "/decoded.bin");

    // The module alone, in this process: what the bridge adds is the rest.
    double inProcessRead = 0;
    double inProcessWrite = 0;
    {
        auto local = ReactInstance::Create(moduleSettings());
        auto start = Clock::now();
        auto read = local->CallMethod("RNFSManager", "readFile", {probe->file}).Wait(std::chrono::minutes(5));
        inProcessRead = secondsSince(start);
        if (!read || read->Outcome != CallOutcome::Resolved) {
            std::fprintf(stderr, "readFile failed\n");
            return 1;
        }
        // The text just read is the content to write. The arguments are built before the clock is
        // restarted, so that preparing them isn't charged to the write.
        JSValueArray arguments{folder + "/local.bin", std::move(read->Value), JSValueObject{}};
        start = Clock::now();
        auto written =
            local->CallMethod("RNFSManager", "writeFile", std::move(arguments)).Wait(std::chrono::minutes(5));
        inProcessWrite = secondsSince(start);
        if (!written || written->Outcome != CallOutcome::Resolved) {
            std::fprintf(stderr, "writeFile failed\n");
            return 1;
        }
        local->Unload();
    }

    ReactInstanceSettings settings = moduleSettings();
    settings.JavaScriptBundleFile(u"RNFSBench.js");
    settings.BundleRootPath(winrt::to_hstring(bundleFolder));
    settings.ScriptPreludePath(winrt::to_hstring(prelude));
    settings.PackageProviders().push_back(std::make_shared<BenchPackage>(probe));
    // Comes after the in-process part has ended, so that its peak isn't taken for that of the
    // bridge run.
    resetPeakRss();
    auto instance = ReactInstance::Create(settings);
    auto bridge = ScriptBridge::Start(instance, ScriptBridgeOptions::FromSettings(instance->Settings()));
    JSValue r = probe->WaitForReport();
    // Read before the bridge and the instance are stopped, so the figure covers the script's run
    // and not the shutdown.
    long hostPeak = peakRssKb();
    bridge->Stop();
    instance->Unload();
    // A text under "fatal" means that the script couldn't complete, so there are no figures to
    // print.
    if (r["fatal"].TryGetString()) {
        std::fprintf(stderr, "%s\n", r["fatal"].AsString().c_str());
        return 1;
    }
    // Prints one row, or the reason if the script recorded a rejection. A run of 8000 ms is 8 s,
    // or 32 MiB/s; against an anchor of 2 s the ratio is 0.25, so above 1 the bridge beats base64.
    auto line = [](const char* what, const JSValue& run, double anchorSeconds) {
        if (run["rejected"].TryGetString()) {
            std::printf("%-38s refused: %s\n", what, run["rejected"].AsString().c_str());
            return;
        }
        double seconds = run["ms"].AsDouble() / 1000;
        std::printf("%-38s %8.2f s %10.0f MiB/s   base64: %6.2f s   ratio %5.2fx\n", what, seconds,
                    256 / seconds, anchorSeconds, anchorSeconds / seconds);
    };
    std::printf(
        "\nreadFile/writeFile of 256 MiB through the script bridge (Node.js), against coreutils base64\n");
    std::printf("%-38s %8.2f s   base64: %6.2f s   ratio %5.2fx\n", "readFile in process (no bridge)",
                inProcessRead, encode.seconds, encode.seconds / inProcessRead);
    std::printf("%-38s %8.2f s   base64: %6.2f s   ratio %5.2fx\n", "writeFile in process (no bridge)",
                inProcessWrite, decode.seconds, decode.seconds / inProcessWrite);
    line("readFile (encode, host -> script)", r["readFile"], encode.seconds);
    line("writeFile, one call", r["writeFileWhole"], decode.seconds);
    line("writeFile + appendFile, 32 MiB calls", r["writeFilePieces"], decode.seconds);
    std::printf("peak memory: host %.0f MiB, script %.0f MiB; base64 encode %.0f MiB, decode %.0f MiB\n",
                hostPeak / 1024.0, r["scriptMaxRssKb"].AsDouble() / 1024.0, encode.maxRssKb / 1024.0,
                decode.maxRssKb / 1024.0);
    // Removing a file that doesn't exist is no error, so a write that was refused and left no file
    // doesn't disturb this.
    for (const char* name :
         {"/content-256MiB.bin", "/content.b64", "/decoded.bin", "/whole.bin", "/pieces.bin"}) {
        std::filesystem::remove(folder + name);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: rnfs-bench hash FOLDER [RUNS] | content FOLDER PRELUDE BUNDLE-FOLDER\n");
        return 2;
    }
    std::string mode = argv[1];
    if (mode == "hash") {
        return benchHash(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
    }
    // This mode needs exactly its three arguments. A wrong number, or an unknown mode, ends with
    // status 2.
    if (mode == "content" && argc == 5) {
        return benchContent(argv[2], argv[3], argv[4]);
    }
    return 2;
}
