// The guarded extraction through the real helper program: same answers as in this process, and a helper
// that faults, dies or hangs costs only its own request.
#include "video/GuardedExtraction.h"

#include "video/VideoThumbnail.h"

#include "VideoFixtures.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace tervalo::service;

using namespace tervalo::service::testing;

namespace {

// Compares extractions made through the helper with the same ones made in this process, then
// breaks helpers and checks that the next request still succeeds. TERVALO_THUMBNAILER selects the
// helper program and belongs to the whole process, so a test that changes it must set it back for
// those that follow. Helpers outlive a request, which lets tests find them as child processes and
// inspect or kill them.
const std::string kHelper = std::string(TERVALO_PACKAGE_DIR) + "/tervalo-thumbnailer";
// The test helper: the real one's loop, misbehaving for videos named "fault-<kind>".
const std::string kFaultyHelper = TERVALO_FAULTY_THUMBNAILER;

// The defaults match no answer expected here, so a slot that was never filled in cannot pass for a
// failure or a success.
struct Outputs {
    int result = 99;
    int duration = -7;
    int videoWidth = -7;
    int videoHeight = -7;
    int thumbnailWidth = -7;
    int thumbnailHeight = -7;
    bool operator==(const Outputs&) const = default;
};

// GoogleTest prints both sides of a failed comparison with this; kVp9At160 reads "0 (2 s, 320x240
// -> 160x120)".
std::ostream& operator<<(std::ostream& out, const Outputs& o) {
    return out << o.result << " (" << o.duration << " s, " << o.videoWidth << "x" << o.videoHeight << " -> "
               << o.thumbnailWidth << "x" << o.thumbnailHeight << ")";
}

// Leaves out the failure: its step is worded differently when the helper reports it, so it would
// spoil the comparison with this process.
Outputs outputsOf(const VideoThumbnailResult& r) {
    return {r.result, r.durationSeconds, r.videoWidth, r.videoHeight, r.thumbnailWidth, r.thumbnailHeight};
}

Outputs guarded(const std::string& video, const std::string& thumbnail, int width, int height = 0) {
    return outputsOf(extractVideoThumbnailGuarded(video, thumbnail, width, height));
}

Outputs inProcess(const std::string& video, const std::string& thumbnail, int width, int height = 0) {
    return outputsOf(extractVideoThumbnail(video, thumbnail, width, height));
}

// A failed guarded request must carry zeros, not sizes gathered before the failure.
const Outputs kFailed{-1, 0, 0, 0, 0, 0};
// The height follows from the aspect ratio: 160 / (320 / 240) = 120.
const Outputs kVp9At160{0, 2, 320, 240, 160, 120};

// The helpers that this process has started and not yet reaped.
std::vector<pid_t> childProcesses() {
    std::vector<pid_t> children;
    // Linux lists a child under the thread that started it, so the main thread's list alone would
    // miss helpers started by others.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid = 0; list >> pid;) {
            children.push_back(pid);
        }
    }
    return children;
}

// Dead and not yet reaped: the pool reaps it when it next looks.
bool isZombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself contain spaces or ")", so the state
    // letter is looked for after the last one, as in "12 (name) Z".
    auto close = line.rfind(')');
    // A process already reaped has no stat file; the line is then empty and the answer false.
    return close != std::string::npos && line.compare(close + 1, 2, " Z") == 0;
}

class GuardedExtractionTest : public ::testing::Test {
protected:
    // Runs once before a suite's first test, and again for HelperFaults, which inherits it.
    static void SetUpTestSuite() { ::setenv("TERVALO_THUMBNAILER", kFaultyHelper.c_str(), 1); }

    // A video whose name asks the helper for a fault; its content never matters.
    std::string faultVideo(const std::string& kind) {
        // The faulty helper matches only the start of the name after the last slash, so
        // "fault-segv.mp4" asks for "segv".
        std::string path = out.file("fault-" + kind + ".mp4");
        writeFile(path, {});
        return path;
    }

    TempFolder out;
};

TEST_F(GuardedExtractionTest, AnswersAsTheExtractionInThisProcess) {
    struct Request {
        const char* fixture;
        int width;
    };
    for (Request r :
         {Request{"h264-720p", 320}, Request{"hevc", 0}, Request{"vp9", 160}, Request{"audio", 160},
          Request{"random", 160}, Request{"wmv3", 160}, Request{"tall", 100}, Request{"truncated", 160}}) {
        SCOPED_TRACE(r.fixture);
        std::string ours = out.file(std::string(r.fixture) + "-guarded.jpg");
        std::string local = out.file(std::string(r.fixture) + "-local.jpg");
        Outputs expected = inProcess(fixture(r.fixture), local, r.width);
        Outputs got = guarded(fixture(r.fixture), ours, r.width);
        EXPECT_EQ(got.result, expected.result);
        // After a failure the call in this process may still hold sizes set before the failing
        // step, so only the result is compared.
        if (expected.result == 0) {
            EXPECT_EQ(got, expected);
        }
        EXPECT_EQ(exists(ours), exists(local));
        // A result of 0 does not promise a file, since a video may give no key frame.
        if (exists(local)) {
            EXPECT_EQ(readBytes(ours), readBytes(local));
        }
    }
}

// The shipped helper has no test hooks: a fault-named file is only a file that is not a video, and the
// failure says the helper answered rather than died.
TEST_F(GuardedExtractionTest, ShippedHelperHasNoFaultHooks) {
    ::setenv("TERVALO_THUMBNAILER", kHelper.c_str(), 1);
    VideoThumbnailResult shipped =
        extractVideoThumbnailGuarded(faultVideo("exit"), out.file("t.jpg"), 160, 0);
    VideoThumbnailResult real = extractVideoThumbnailGuarded(fixture("vp9"), out.file("real.jpg"), 160, 0);
    ::setenv("TERVALO_THUMBNAILER", kFaultyHelper.c_str(), 1);
    VideoThumbnailResult faulty = extractVideoThumbnailGuarded(faultVideo("exit"), out.file("t.jpg"), 160, 0);
    EXPECT_EQ(outputsOf(shipped), kFailed);
    // Building a std::string from a null step would be undefined, so the test must stop here
    // first.
    ASSERT_NE(shipped.failure.step, nullptr);
    EXPECT_EQ(std::string(shipped.failure.step), "extract in the thumbnail helper");
    EXPECT_EQ(outputsOf(real), kVp9At160);
    ASSERT_NE(faulty.failure.step, nullptr);
    EXPECT_EQ(std::string(faulty.failure.step), "get the thumbnail helper's answer");
}

struct Fault {
    const char* kind;
    const char* timeoutMs; // only the hang needs a short time-out
};

// Without this GoogleTest would show the parameter as raw bytes.
void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.kind;
}

class HelperFaults : public GuardedExtractionTest, public ::testing::WithParamInterface<Fault> {};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // the helper then runs without its memory limit
#else
constexpr bool kSanitized = false;
#endif

TEST_P(HelperFaults, CostOnlyTheirRequest) {
    const Fault& fault = GetParam();
    // The hog answers success with made-up sizes if it gets its 3 GiB, which only the 1 GiB limit
    // prevents.
    if (kSanitized && std::string(fault.kind) == "hog") {
        GTEST_SKIP() << "a sanitized helper has no memory limit";
    }
    // Unset right after the faulty request, so that the short time-out does not apply to the sound
    // one below.
    if (fault.timeoutMs != nullptr) {
        ::setenv("TERVALO_THUMBNAILER_TIMEOUT_MS", fault.timeoutMs, 1);
    }
    Outputs failed = guarded(faultVideo(fault.kind), out.file("fault.jpg"), 160);
    ::unsetenv("TERVALO_THUMBNAILER_TIMEOUT_MS");
    // This also covers helpers that do reply: badsize claims result 0 with a width of -320, and
    // none of its numbers may come through.
    EXPECT_EQ(failed, kFailed);
    EXPECT_FALSE(exists(out.file("fault.jpg")));

    // The same program serves this one normally, because the name lacks the prefix.
    EXPECT_EQ(guarded(fixture("vp9"), out.file("next.jpg"), 160), kVp9At160);
    EXPECT_TRUE(exists(out.file("next.jpg")));
}

// The kinds become test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, HelperFaults,
                         ::testing::Values(Fault{"segv", nullptr}, Fault{"abort", nullptr},
                                           Fault{"exit", nullptr}, Fault{"garbage", nullptr},
                                           Fault{"half", nullptr}, Fault{"badsize", nullptr},
                                           Fault{"hang", "1500"}, Fault{"hog", nullptr}),
                         [](const auto& info) { return std::string(info.param.kind); });

// A hostile file can cost a helper no more than its limit, whatever the decoder asks for.
TEST_F(GuardedExtractionTest, HelpersRunUnderAMemoryLimit) {
    if (kSanitized) {
        GTEST_SKIP() << "a sanitized helper has no memory limit";
    }
    ASSERT_EQ(guarded(fixture("vp9"), out.file("t.jpg"), 160), kVp9At160);
    std::vector<pid_t> helpers = childProcesses();
    // With no helper found, the loop would check nothing and the test would pass.
    ASSERT_FALSE(helpers.empty());
    for (pid_t pid : helpers) {
        std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
        std::string line;
        // Stops with line holding the address space row.
        while (std::getline(limits, line) && line.rfind("Max address space", 0) != 0) {
        }
        // 1 << 30 bytes, the limit that the helper sets on itself before its first request.
        EXPECT_NE(line.find("1073741824"), std::string::npos) << line;
    }
}

TEST_F(GuardedExtractionTest, EightAtOnceWithOneCrashing) {
    std::string video = fixture("h264-1080p");
    Outputs expected = inProcess(video, out.file("local.jpg"), 320);
    ASSERT_EQ(expected.result, 0);
    std::string crash = faultVideo("segv");
    // Sized before the threads start, so each writes its own element without a lock and nothing is
    // reallocated.
    std::vector<Outputs> results(8);
    {
        // The jthreads join when this block ends; results may be read only after that.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < results.size(); ++i) {
            // The index is copied because the loop goes on changing it while the thread runs.
            threads.emplace_back([&, i] {
                std::string thumbnail = out.file("t" + std::to_string(i) + ".jpg");
                results[i] = guarded(i == 3 ? crash : video, thumbnail, 320);
            });
        }
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        if (i == 3) {
            EXPECT_EQ(results[i], kFailed);
            continue;
        }
        EXPECT_EQ(results[i], expected);
        EXPECT_EQ(readBytes(out.file("t" + std::to_string(i) + ".jpg")), readBytes(out.file("local.jpg")));
    }
}

// A waiting helper that something else kills is noticed and replaced before a request goes to it.
TEST_F(GuardedExtractionTest, HelperKilledWhileWaitingIsReplaced) {
    ASSERT_EQ(guarded(fixture("vp9"), out.file("first.jpg"), 160), kVp9At160);
    std::vector<pid_t> helpers = childProcesses();
    ASSERT_FALSE(helpers.empty());
    for (pid_t pid : helpers) {
        ::kill(pid, SIGKILL);
    }
    // The signal may take effect after kill returns, so this waits up to 500 x 10 ms = 5 s for the
    // first helper to die.
    for (int i = 0; i < 500 && !isZombie(helpers.front()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(guarded(fixture("vp9"), out.file("second.jpg"), 160), kVp9At160);
}

TEST_F(GuardedExtractionTest, MissingHelperProgramFails) {
    ::setenv("TERVALO_THUMBNAILER", (out.path().string() + "/no-such-helper").c_str(), 1);
    // Must fail even when earlier tests left working helpers waiting.
    Outputs missing = guarded(fixture("vp9"), out.file("missing.jpg"), 160);
    ::setenv("TERVALO_THUMBNAILER", kFaultyHelper.c_str(), 1);
    EXPECT_EQ(missing, kFailed);
    EXPECT_FALSE(exists(out.file("missing.jpg")));
    // A failed start must not keep later requests from being served.
    EXPECT_EQ(guarded(fixture("vp9"), out.file("found.jpg"), 160), kVp9At160);
}

} // namespace
