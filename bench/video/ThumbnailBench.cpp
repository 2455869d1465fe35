// Times one video's thumbnail through the service's request, the guarded extraction, in this process, with
// the ffmpeg command line and with ffmpegthumbnailer, and prints medians, ratios, peak memory and 8 at once.
#include "BenchSupport.h"
#include "foundation/ChildProcess.h"
#include "testing/ServiceProcess.h"
#include "video/GuardedExtraction.h"
#include "video/VideoThumbnail.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <vector>

using namespace tervalo::service;

namespace {

using tervalo::bench::CommandRun;
using tervalo::bench::median;
using tervalo::bench::runCommand;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Only tests that a file of that name exists in one of the PATH folders, not that it can be
// executed. An unset PATH is treated as an empty one.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path == nullptr ? "" : path;
    for (std::size_t at = 0; at <= folders.size();) {
        std::size_t end = folders.find(':', at);
        // The last folder has no colon after it, so it ends at the end of the text. For "/a:/b"
        // the pieces are 0 to 2 and 3 to 5; then at becomes 6, past the size of 5, and the loop
        // stops.
        end = end == std::string::npos ? folders.size() : end;
        if (std::filesystem::exists(folders.substr(at, end - at) + "/" + program)) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

using Extract = std::function<int(const std::string&, const std::string&, int, int&, int&, int&, int&, int&)>;

// Spreads the result struct over the reference parameters, so that guarded and local both fit the
// Extract signature and timeOurs can time either one.
int answer(const VideoThumbnailResult& r, int& d, int& vw, int& vh, int& tw, int& th) {
    d = r.durationSeconds;
    vw = r.videoWidth;
    vh = r.videoHeight;
    tw = r.thumbnailWidth;
    th = r.thumbnailHeight;
    return r.result;
}
int guarded(const std::string& v, const std::string& t, int w, int& d, int& vw, int& vh, int& tw, int& th) {
    return answer(extractVideoThumbnailGuarded(v, t, w, 0), d, vw, vh, tw, th);
}
// Decodes inside this process, so its memory counts toward the bench's own peak, which main reads
// with getrusage.
int local(const std::string& v, const std::string& t, int w, int& d, int& vw, int& vh, int& tw, int& th) {
    return answer(extractVideoThumbnail(v, t, w, 0), d, vw, vh, tw, th);
}

// Run times are in milliseconds. The duration is the one reported by the latest run, and ok stays
// false once a single run has failed.
struct Timed {
    std::vector<double> runs;
    int duration = 0;
    bool ok = true;
};

Timed timeOurs(const Extract& extract, const std::string& video, const std::string& out, int runs) {
    Timed timed;
    for (int i = 0; i < runs; ++i) {
        int vw = 0, vh = 0, tw = 0, th = 0;
        auto start = Clock::now();
        // The duration goes in by reference and is filled by the extraction; main later halves it
        // to find the seek position for ffmpeg.
        int result = extract(video, out, 320, timed.duration, vw, vh, tw, th);
        timed.runs.push_back(millisecondsSince(start));
        // A failed run is still timed and the loop goes on; main checks the flag and drops the
        // figures.
        timed.ok = timed.ok && result == 0;
    }
    return timed;
}

// Peak resident memory of this process's children that are still running: the warm helpers.
long helperPeakKb() {
    // The kernel lists children per thread, under /proc/self/task, so the files of all threads are
    // read. The result is the largest single child's peak, not a sum over the children.
    long peak = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (long pid = 0; children >> pid;) {
            // A child that has ended in the meantime gives a stream that fails to open, so it adds
            // nothing to the peak.
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("VmHWM:", 0) == 0) {
                    // Skips the six characters of "VmHWM:"; strtol then passes over the blanks and
                    // stops at the unit, so "VmHWM:   51200 kB" gives 51200.
                    peak = std::max(peak, std::strtol(line.c_str() + 6, nullptr, 10));
                }
            }
        }
    }
    return peak;
}

double batchOf(int requests, const std::string& video, const std::string& folder) {
    auto start = Clock::now();
    {
        // The jthreads join when this inner block ends, so the time returned below covers complete
        // extractions. Without the block, the clock would be read while the threads still ran.
        std::vector<std::jthread> threads;
        for (int i = 0; i < requests; ++i) {
            // The index is captured by value because the loop changes it while threads run; the
            // references stay valid because the threads are joined before this function returns.
            // Each thread writes its own batch file.
            threads.emplace_back([&, i] {
                int d = 0, vw = 0, vh = 0, tw = 0, th = 0;
                (void)guarded(video, folder + "/batch" + std::to_string(i) + ".jpg", 320, d, vw, vh, tw, th);
            });
        }
    }
    return millisecondsSince(start);
}

// Type-1 requests through a running TervaloService over the App Service channel: each run is one request,
// and "eight" sends eight at once and waits for all their replies.
struct ServiceTimes {
    std::vector<double> single;
    std::vector<double> eight;
    bool ok = true;
};

ServiceTimes timeService(const std::string& video, const std::string& folder, int runs) {
    ServiceTimes times;
    tervalo::service::testing::ServiceProcess service;
    auto connection = service.waitForConnection();
    if (!connection) {
        times.ok = false;
        return times;
    }
    // The index only chooses the output name: 0 for the uncounted request, 1 for the single ones
    // and 10 to 17 for the batch, so requests in flight together never write the same file.
    auto request = [&](int i) {
        return connection.SendMessageAsync(tervalo::service::testing::makeMessage(
            {{u"REQUEST_SERVICE_TYPE", 1},
             {u"videoFilePath", video},
             {u"thumbnailPath", folder + "/service-" + std::to_string(i) + ".jpg"},
             {u"thumbnailWidth", 320},
             {u"thumbnailHeight", 0}}));
    };
    // A reply counts as good only if it carries a message whose thumbnailWidth equals the 320 that
    // was asked for.
    auto answered = [&](const auto& response) {
        return response.Message() != nullptr &&
               winrt::unbox_value<std::int32_t>(response.Message()->Lookup(u"thumbnailWidth")) == 320;
    };
    // The first request starts the service's helper; it is not counted.
    times.ok = answered(request(0).get());
    // The loop ends after the first run with a bad reply; main then prints no figures at all.
    for (int run = 0; run < runs && times.ok; ++run) {
        auto start = Clock::now();
        times.ok = answered(request(1).get());
        times.single.push_back(millisecondsSince(start));
        start = Clock::now();
        // The decltype operand is not evaluated, so this names the operation's type without
        // sending a request.
        std::vector<decltype(request(0))> batch;
        for (int i = 0; i < 8; ++i) {
            // All eight are sent before the first reply is waited for; waiting inside this loop
            // would turn the batch into eight requests in a row.
            batch.push_back(request(10 + i));
        }
        for (auto& pending : batch) {
            // The wait stands left of the && so that each reply is collected even after a bad one;
            // the other way round, a failure would skip the remaining waits.
            times.ok = answered(pending.get()) && times.ok;
        }
        times.eight.push_back(millisecondsSince(start));
    }
    return times;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: video-thumbnail-bench VIDEO OUTPUT-FOLDER RUNS\n");
        return 64;
    }
    const std::string video = argv[1];
    const std::string folder = argv[2];
    // Text that is not a number gives 0 from atoi and is raised to 1, so every timed series has at
    // least one value to take a median of.
    const int runs = std::max(1, std::atoi(argv[3]));
    std::filesystem::create_directories(folder);

    ServiceTimes service = timeService(video, folder, runs);
    if (!service.ok) {
        std::fprintf(stderr, "the service's request failed for %s\n", video.c_str());
        return 1;
    }
    // The first guarded call starts the helper; it is reported apart from the warm ones.
    Timed cold = timeOurs(guarded, video, folder + "/cold.jpg", 1);
    Timed ours = timeOurs(guarded, video, folder + "/guarded.jpg", runs);
    // Read while the helper from the warm runs is still a child of this process, and before the
    // batches of eight, so their helpers do not enter this figure.
    long helperKb = helperPeakKb();
    Timed inProcess = timeOurs(local, video, folder + "/local.jpg", runs);
    if (!cold.ok || !ours.ok || !inProcess.ok) {
        std::fprintf(stderr, "extraction failed for %s\n", video.c_str());
        return 1;
    }
    // Whole seconds, as ffmpeg's -ss argument: a video of 125 seconds is sought at 62. This is the
    // counterpart of the "50%" given to ffmpegthumbnailer below.
    std::string middle = std::to_string(ours.duration / 2);
    std::vector<double> cli;
    long cliKb = 0;
    for (int i = 0; i < runs; ++i) {
        CommandRun run = runCommand({"ffmpeg", "-nostdin", "-y", "-ss", middle, "-i", video, "-frames:v", "1",
                                     "-vf", "scale=320:-1:flags=bicubic", folder + "/cli.jpg"});
        // runCommand reports seconds; the other series are in milliseconds, and the ratios need
        // the same unit.
        cli.push_back(run.seconds * 1000);
        cliKb = std::max(cliKb, run.maxRssKb);
    }
    std::vector<double> thumbnailer;
    long thumbnailerKb = 0;
    // Without the program the vector stays empty, and the report leaves out its columns instead of
    // dividing by a median of 0.
    if (onPath("ffmpegthumbnailer")) {
        for (int i = 0; i < runs; ++i) {
            CommandRun run = runCommand(
                {"ffmpegthumbnailer", "-i", video, "-o", folder + "/ft.jpg", "-s", "320", "-t", "50%"});
            thumbnailer.push_back(run.seconds * 1000);
            thumbnailerKb = std::max(thumbnailerKb, run.maxRssKb);
        }
    }

    // Eight at once, each with a warm helper, against one.
    (void)batchOf(8, video, folder);
    std::vector<double> one;
    std::vector<double> eight;
    for (int i = 0; i < runs; ++i) {
        // The single extraction also goes through batchOf, so both sides of the ratio include
        // starting and joining threads.
        one.push_back(batchOf(1, video, folder));
        eight.push_back(batchOf(8, video, folder));
    }
    // On Linux ru_maxrss is in kilobytes and is the peak over the whole life of this process;
    // RUSAGE_SELF leaves the helpers and command-line programs out.
    rusage self{};
    getrusage(RUSAGE_SELF, &self);

    std::printf("%s\n", std::filesystem::path(video).filename().c_str());
    std::printf("  service request    %8.1f ms   service/CLI %.3f", median(service.single),
                median(service.single) / median(cli));
    if (!thumbnailer.empty()) {
        std::printf("   service/ffmpegthumbnailer %.3f", median(service.single) / median(thumbnailer));
    }
    std::printf("   8 at once %.1f ms (ratio %.2f)\n", median(service.eight),
                median(service.eight) / median(service.single));
    std::printf("  guarded (warm)     %8.1f ms   first call with helper start %.1f ms\n", median(ours.runs),
                cold.runs.front());
    std::printf("  in process         %8.1f ms\n", median(inProcess.runs));
    std::printf("  ffmpeg CLI         %8.1f ms   guarded/CLI %.3f   in-process/CLI %.3f\n", median(cli),
                median(ours.runs) / median(cli), median(inProcess.runs) / median(cli));
    if (!thumbnailer.empty()) {
        std::printf("  ffmpegthumbnailer  %8.1f ms   guarded/ffmpegthumbnailer %.3f\n", median(thumbnailer),
                    median(ours.runs) / median(thumbnailer));
    }
    std::printf(
        "  peak memory        helper %ld KB, in-process bench %ld KB, ffmpeg CLI %ld KB (helper/CLI %.2f)",
        helperKb, self.ru_maxrss, cliKb, static_cast<double>(helperKb) / static_cast<double>(cliKb));
    if (!thumbnailer.empty()) {
        std::printf(", ffmpegthumbnailer %ld KB", thumbnailerKb);
    }
    // A ratio near 1 means eight extractions take as long as one; a ratio near 8 means they gain
    // nothing from running together.
    std::printf("\n  8 at once          %8.1f ms   one %.1f ms   ratio %.2f\n", median(eight), median(one),
                median(eight) / median(one));
    return 0;
}
