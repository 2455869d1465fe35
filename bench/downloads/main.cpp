// Bench-only driver of the module's downloads: fetches the given URLs at once through downloadFile's
// set-up, and prints one JSON line with the wall time, the events and their bytes as they would cross the
// script bridge, and the peak resident memory. With --idle it instead measures the CPU the download's
// network watch takes while the body stalls (a loopback socket that sends headers and then nothing).
#include "RNFS/Downloads.h"

#include "foundation/UniqueFd.h"
#include "reactnative/JSValueJson.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using winrt::Microsoft::ReactNative::IJSValueWriter;
using winrt::Microsoft::ReactNative::JSValue;
using winrt::Microsoft::ReactNative::JSValueObject;

// Shared by the event and settle callbacks and by main; the mutex guards every field. The pending
// count goes up before a download is started and down when its promise settles, and main waits for
// it to reach zero.
struct Tally {
    std::mutex mutex;
    std::condition_variable settled;
    int pending = 0;
    int rejected = 0;
    std::string lastRejection;
    long events = 0;
    long progressEvents = 0;
    long bridgeBytes = 0;
};

// The kernel's high-water mark for resident memory. From "VmHWM:   5124 kB", substr drops the
// six-character label and stol skips the blanks and stops at the unit, giving 5124. Without such a
// line the result is 0.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// User and system time of all threads of this process together, so work that the downloads do on
// threads of their own is counted too.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int usage() {
    std::cerr << "usage: download-bench [--divider N] [--interval MS] URL FILE [URL FILE ...]\n"
                 "       download-bench --idle SECONDS FILE\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t divider = 0;
    double interval = 0;
    double idleSeconds = 0;
    std::vector<std::pair<std::string, std::string>> jobs;
    std::vector<std::string> rest;
    // An option given last, without its value, fails the i + 1 test and lands among the URLs and
    // files, where the count check below usually turns it into the usage message.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--divider" && i + 1 < argc) {
            divider = std::stoll(argv[++i]);
        } else if (arg == "--interval" && i + 1 < argc) {
            interval = std::stod(argv[++i]);
        } else if (arg == "--idle" && i + 1 < argc) {
            idleSeconds = std::stod(argv[++i]);
        } else {
            rest.push_back(arg);
        }
    }

    // The stalled server of --idle: headers of a long body, then silence until the bench ends.
    tervalo::UniqueFd listener;
    std::thread stalled;
    if (idleSeconds > 0) {
        if (rest.size() != 1) {
            return usage();
        }
        listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The port stays zero, so the kernel picks a free one at bind, and getsockname reads it
        // back for the URL.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Listening starts before the server thread and the download do. A connection made before
        // accept4 is called waits in the queue and isn't refused.
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener.get(), 1) != 0 ||
            ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("listen");
            return 1;
        }
        stalled = std::thread([&] {
            tervalo::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            char buffer[4096];
            [[maybe_unused]] ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
            // Announces 1000000 bytes but sends ten, so the client keeps waiting for the other
            // 999990. The size minus one leaves out the string's terminating zero.
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n0123456789";
            [[maybe_unused]] ssize_t sent = ::send(connection.get(), reply, sizeof reply - 1, MSG_NOSIGNAL);
            // Silent until the client lets go of the connection.
            while (::recv(connection.get(), buffer, sizeof buffer, 0) > 0) {
            }
        });
        // In this mode the single remaining argument is the target file; the URL is that of the
        // local server.
        jobs.push_back({"http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", rest[0]});
    } else {
        // URLs and files come in pairs: four arguments make two jobs, three are refused.
        if (rest.empty() || rest.size() % 2 != 0) {
            return usage();
        }
        for (size_t i = 0; i < rest.size(); i += 2) {
            jobs.push_back({rest[i], rest[i + 1]});
        }
    }

    // Declared before the task manager and the client, so it is destroyed after them: the
    // callbacks hold a reference to it.
    Tally tally;
    winrt::RNFS::TaskCancellationManager<std::int32_t> tasks;
    std::vector<std::int32_t> taskJobIDs;
    auto client = std::make_unique<System::Net::Http::HttpClient>();
    // The payload is turned into text before the lock is taken, so downloads reporting at once
    // don't wait for each other's serialization. The byte count covers the event's name and
    // argument, not the line that would wrap them.
    auto sendEvent = [&tally](const std::string& name, JSValueObject payload) {
        // What the bridge would carry: the event's name and its argument as JSON text.
        std::string text = winrt::Microsoft::ReactNative::ToJsonText(JSValue(std::move(payload)));
        std::scoped_lock lock(tally.mutex);
        ++tally.events;
        tally.progressEvents += name == "DownloadProgress" ? 1 : 0;
        tally.bridgeBytes += static_cast<long>(text.size() + name.size());
    };
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < jobs.size(); ++i) {
        IJSValueWriter writer;
        // Makes both callbacks of a promise: settle(true) for resolving, settle(false) for
        // rejecting. They take the value from the captured writer, the one also given to the
        // promise, and ignore their own parameter.
        auto settle = [&tally, writer](bool resolved) {
            return [&tally, writer, resolved](const IJSValueWriter&) {
                JSValue value = writer.TakeValue();
                std::scoped_lock lock(tally.mutex);
                --tally.pending;
                if (!resolved) {
                    ++tally.rejected;
                    tally.lastRejection = winrt::Microsoft::ReactNative::ToJsonText(value);
                }
                tally.settled.notify_all();
            };
        };
        {
            std::scoped_lock lock(tally.mutex);
            // Counted before the call, so that a job settling during it can't bring the count
            // below zero. The lock is released first, because the callbacks take the same mutex
            // and would deadlock if run on this thread.
            ++tally.pending;
        }
        // Job ids start at 1, so the first pair on the command line is job 1. A divider and
        // interval not given on the command line go in as 0.
        JSValueObject options{{"toFile", jobs[i].second},
                              {"fromUrl", jobs[i].first},
                              {"jobId", static_cast<std::int64_t>(i + 1)},
                              {"headers", JSValueObject{}},
                              {"progressDivider", divider},
                              {"progressInterval", interval}};
        winrt::RNFS::DownloadFile(options, winrt::RNFS::DownloadPromise(writer, settle(true), settle(false)),
                                  tasks, taskJobIDs, *client, sendEvent,
                                  [](const winrt::RNFS::DownloadPromise& promise, const std::string&,
                                     std::exception_ptr) { promise.Reject("the set-up failed"); });
    }

    if (idleSeconds > 0) {
        // Let the body reach its stall, then measure a quiet stretch.
        std::this_thread::sleep_for(500ms);
        // The clock and the CPU time are both read around the sleep, since a sleep can last longer
        // than asked. With 0.02 s of CPU in 10 s, the line reports 0.2 percent of a core.
        double cpuBefore = cpuSeconds();
        auto idleStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - idleStart).count();
        double cpu = cpuSeconds() - cpuBefore;
        // Has to come before the join: the server thread leaves its receive loop only when the
        // client's connection is gone.
        winrt::RNFS::FinalizeDownloads(tasks, taskJobIDs, client);
        stalled.join();
        std::printf("{\"idleSeconds\":%.3f,\"cpuSeconds\":%.4f,\"corePercent\":%.3f}\n", wall, cpu,
                    100.0 * cpu / wall);
        return 0;
    }

    std::unique_lock lock(tally.mutex);
    // The wait releases the mutex, so callbacks can run. Thanks to the predicate, downloads that
    // settled before this line count as well. After 600 s it gives up, and finished is false.
    bool finished = tally.settled.wait_for(lock, 600s, [&] { return tally.pending == 0; });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Printed with the mutex still held, so that a late event can't change the figures halfway
    // through.
    std::printf("{\"seconds\":%.4f,\"finished\":%s,\"rejected\":%d,\"events\":%ld,\"progressEvents\":%ld,"
                "\"bridgeBytes\":%ld,\"peakResidentKiB\":%ld}\n",
                seconds, finished ? "true" : "false", tally.rejected, tally.events, tally.progressEvents,
                tally.bridgeBytes, peakResidentKiB());
    if (tally.rejected > 0) {
        std::fprintf(stderr, "rejected: %s\n", tally.lastRejection.c_str());
    }
    // Released before the downloads are ended, since a job that settles then needs the mutex for
    // its callback.
    lock.unlock();
    winrt::RNFS::FinalizeDownloads(tasks, taskJobIDs, client);
    return finished && tally.rejected == 0 ? 0 : 1;
}
