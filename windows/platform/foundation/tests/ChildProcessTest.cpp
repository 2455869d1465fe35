// Child processes: what the child gets (arguments, environment, descriptors, streams) and how it ends.
#include "foundation/ChildProcess.h"
#include "foundation/UniqueFd.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

using namespace std::chrono_literals;
using tervalo::ChildProcess;
using tervalo::SpawnOptions;
using tervalo::StandardStream;
using tervalo::testing::readFile;

namespace {

// Runs a shell line and returns what it printed.
std::string outputOf(const std::string& line, SpawnOptions options = {}) {
    // Replaces whatever arguments the caller set; the environment, descriptors and streams are
    // kept.
    options.arguments = {"-c", line};
    auto run = tervalo::RunToEnd("sh", options, 10s);
    EXPECT_EQ(run.status, 0) << run.error;
    return run.output;
}

} // namespace

TEST(ChildProcessTest, EnvironmentChangesSetReplaceAndUnset) {
    ::setenv("TERVALO_CHILD_KEPT", "kept", 1);
    ::setenv("TERVALO_CHILD_REPLACED", "old", 1);
    ::setenv("TERVALO_CHILD_GONE", "gone", 1);
    SpawnOptions options;
    // The added value holds an equals sign itself, so the entry must split only at the first one.
    options.environment = {{"TERVALO_CHILD_REPLACED", "new"},
                           {"TERVALO_CHILD_GONE", std::nullopt},
                           {"TERVALO_CHILD_ADDED", "a=b"}};
    // The variable set to nullopt is missing from the expected text, which shows it was unset and
    // not merely emptied.
    EXPECT_EQ(outputOf("env | grep '^TERVALO_CHILD_' | sort", options),
              "TERVALO_CHILD_ADDED=a=b\nTERVALO_CHILD_KEPT=kept\nTERVALO_CHILD_REPLACED=new\n");
    // A variable set twice appears once, with the last value.
    auto environment = tervalo::ChildEnvironment({{"TERVALO_CHILD_KEPT", "1"}, {"TERVALO_CHILD_KEPT", "2"}});
    EXPECT_EQ(std::count(environment.begin(), environment.end(), "TERVALO_CHILD_KEPT=2"), 1);
    // Counts entries by prefix, so a leftover with the inherited value or the first change, 1,
    // would make this 2.
    EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                            [](const std::string& e) { return e.rfind("TERVALO_CHILD_KEPT=", 0) == 0; }),
              1);
}

TEST(ChildProcessTest, ArgumentsReachTheChildUnchangedByAnyShell) {
    // With nothing after the script, sh uses its own name as $0 and leaves $1 empty, hence the
    // second, empty pair of brackets.
    EXPECT_EQ(outputOf("printf '[%s]' \"$0\" \"$1\"", {}), "[sh][]");
    SpawnOptions options;
    // The "x" fills $0, so "$@" starts at "a b". printf repeats its format for each argument,
    // giving three bracketed pieces; a space, a dollar sign or a semicolon interpreted on the way
    // would change them.
    options.arguments = {"-c", "printf '[%s]' \"$@\"", "x", "a b", "$HOME", ";echo no"};
    auto run = tervalo::RunToEnd("/bin/sh", options, 10s);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "[a b][$HOME][;echo no]");
}

TEST(ChildProcessTest, OnlyTheDescriptorsHandedOverReachTheChild) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    tervalo::UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    // Opened without close-on-exec, as a careless library would: still not inherited.
    tervalo::UniqueFd stray(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(stray);
    SpawnOptions options;
    options.descriptors = {{writeEnd.get(), 3}};
    std::string line = "echo hello >&3; ls /proc/self/fd | sort -n | tr '\\n' ' ' >&3";
    options.arguments = {"-c", line};
    auto child = ChildProcess::Spawn("sh", options);
    // The read loop below ends only when no write end is open, so this process must close its own
    // copy first.
    ASSERT_EQ(writeEnd.close(), 0);
    char buffer[256] = {};
    std::string got;
    ssize_t n;
    while ((n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0) {
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(child->WaitFor(10s), 0);
    // 0-2, 3, and the one ls opens to list the folder.
    EXPECT_EQ(got, "hello\n0 1 2 3 4 ");
}

TEST(ChildProcessTest, StandardStreams) {
    tervalo::testing::TempFolder dir;
    std::string out = dir.file("out");
    tervalo::testing::writeFile(out, "before\n");
    SpawnOptions options;
    options.arguments = {"-c", "cat; echo appended; echo to-null >&2"};
    // Without O_CREAT the file must already exist, and O_APPEND is what keeps the "before" line in
    // the result.
    options.output = StandardStream::File(out, O_WRONLY | O_APPEND);
    options.error = StandardStream::Null();
    // Standard input defaults to /dev/null: cat ends at once instead of waiting on the test's input.
    ASSERT_EQ(ChildProcess::Spawn("sh", options)->WaitFor(10s), 0);
    EXPECT_EQ(readFile(out), "before\nappended\n");

    // O_CREAT makes a file but not its folder, so the open fails, and Spawn itself must report
    // that to the caller.
    options.output = StandardStream::File(dir.file("missing/out"), O_WRONLY | O_CREAT);
    EXPECT_THROW(ChildProcess::Spawn("sh", options), std::system_error);
}

TEST(ChildProcessTest, AProgramThatCantStartIsAnError) {
    try {
        ChildProcess::Spawn("/nonexistent-tervalo/program", {}, {});
        FAIL() << "started";
    } catch (const std::system_error& error) {
        // The reason for the failed start must arrive as the errno value, and the message must
        // name the program.
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_NE(std::string(error.what()).find("/nonexistent-tervalo/program"), std::string::npos);
    }
    // Here the program exists; it is the descriptor pair, whose parent side is not expected to be
    // open, that must make Spawn throw.
    EXPECT_THROW(ChildProcess::Spawn("sh", {}, {{9999, 3}}), std::system_error);
}

TEST(ChildProcessTest, EndingAndReaping) {
    // One way of ending a child: the script it runs, the call that ends it, and the status and
    // description expected afterwards. The lambdas capture nothing, so they convert to the plain
    // function pointer.
    struct Case {
        const char* script;
        int (*end)(ChildProcess&);
        int status;
        const char* description;
    };
    // A time-out in WaitFor becomes -99, which matches no expected status. The exec makes sleep
    // take over the shell's process id, so the signal reaches sleep itself and no orphan is left
    // behind.
    const Case cases[] = {
        {"echo >&3; exit 3", [](ChildProcess& c) { return c.WaitFor(10s).value_or(-99); }, 3,
         "exited with status 3"},
        // Ends on SIGTERM within the grace.
        {"echo >&3; exec sleep 30", [](ChildProcess& c) { return c.Terminate(100ms); }, 128 + 15,
         "killed by signal 15"},
        // Ignores SIGTERM: killed after the second grace.
        {"trap '' TERM; echo >&3; while :; do sleep 0.05; done",
         [](ChildProcess& c) { return c.Terminate(100ms); }, 128 + 9, "killed by signal 9"},
        {"echo >&3; exec sleep 30", [](ChildProcess& c) { return c.Kill(); }, 128 + 9, "killed by signal 9"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.script);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        tervalo::UniqueFd readyRead(ready[0]), readyWrite(ready[1]);
        // The child says when its trap is set, before any signal comes.
        auto child = ChildProcess::Spawn("sh", {"-c", item.script}, {{readyWrite.get(), 3}});
        ASSERT_EQ(readyWrite.close(), 0);
        char byte = 0;
        // Blocks until the script's echo arrives. As the write end here is closed, a child that
        // dies before its echo gives 0 and fails the check instead of hanging the test.
        ASSERT_EQ(::read(readyRead.get(), &byte, 1), 1);
        EXPECT_EQ(item.end(*child), item.status);
        EXPECT_EQ(child->ExitStatus(), item.status);
        EXPECT_EQ(child->ExitDescription(), item.description);
        // A status above 128 stands for a signal: 143 gives 15 and 137 gives 9, while the plain
        // exit status 3 gives none.
        EXPECT_EQ(child->TerminatingSignal(),
                  item.status > 128 ? std::optional<int>(item.status - 128) : std::nullopt);
        EXPECT_EQ(child->Terminate(1ms), item.status); // later calls return the same
        // Reaped: the id is no longer a child of ours.
        EXPECT_EQ(::waitpid(child->Id(), nullptr, WNOHANG), -1);
    }
    auto running = ChildProcess::Spawn("sleep", {"30"}, {});
    // A wait that runs out returns none and leaves the child running and unreaped, so it can still
    // be ended below.
    EXPECT_EQ(running->WaitFor(20ms), std::nullopt);
    // Saved now because the object that knows the id is destroyed on the next line.
    pid_t id = running->Id();
    running.reset(); // the owner's end ends the child
    // For a child still running or not yet reaped waitpid would give 0 or the id; -1 shows that
    // the destructor also reaped it.
    EXPECT_EQ(::waitpid(id, nullptr, WNOHANG), -1);
}

TEST(ChildProcessTest, AChildLetGoOutlivesItsOwner) {
    auto child = ChildProcess::Spawn("sleep", {"30"}, {});
    pid_t id = child->Id();
    child->KeepRunningAfterOwner();
    child.reset();
    // Signal 0 delivers nothing and only checks that the process id still exists.
    EXPECT_EQ(::kill(id, 0), 0);
    ::kill(id, SIGKILL);
    int status = 0;
    // No owner is left to reap the child, so the test does it, or a zombie would stay until the
    // test process ends.
    EXPECT_EQ(::waitpid(id, &status, 0), id);
}

TEST(ChildProcessTest, RunToEndCollectsOutputAndBoundsTheRun) {
    SpawnOptions options;
    options.arguments = {"-c", "echo out; echo err >&2; exit 4"};
    options.error = StandardStream::Null();
    auto run = tervalo::RunToEnd("sh", options, 10s);
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.output, "out\n");
    EXPECT_FALSE(run.timedOut);

    // The options still send standard error to Null; asking for errors overrides that, so both
    // lines arrive, in the order they were written.
    run = tervalo::RunToEnd("sh", options, 10s, true);
    EXPECT_EQ(run.output, "out\nerr\n");

    // Silent and endless, or endless after closing its output: killed at the deadline either way.
    for (const char* line : {"exec sleep 30", "exec >&-; exec sleep 30"}) {
        SCOPED_TRACE(line);
        options.arguments = {"-c", line};
        auto start = std::chrono::steady_clock::now();
        run = tervalo::RunToEnd("sh", options, 100ms);
        EXPECT_TRUE(run.timedOut);
        EXPECT_EQ(run.status, 128 + 9);
        // Far below the 30 seconds of the sleep, so passing means the run was cut short, with
        // ample room for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }

    run = tervalo::RunToEnd("/nonexistent-tervalo/program", {}, 10s);
    // A failed start is returned and not thrown: no status, and the reason in error.
    EXPECT_FALSE(run.status);
    EXPECT_NE(run.error.find("/nonexistent-tervalo/program"), std::string::npos);
}

TEST(ChildProcessTest, PeakMemoryIsTheChildsOwn) {
    auto small = ChildProcess::Spawn("true", {}, {});
    // dd allocates and fills one block of 64 MiB, which is 65536 KiB and so above the 61440
    // checked below, while true must stay under 32768. Both are started before either is reaped,
    // so a figure shared between them would show.
    auto large =
        ChildProcess::Spawn("dd", {"if=/dev/zero", "of=/dev/null", "bs=64M", "count=1", "status=none"}, {});
    EXPECT_EQ(small->PeakMemoryKiB(), std::nullopt); // not reaped yet
    ASSERT_EQ(small->WaitFor(10s), 0);
    ASSERT_EQ(large->WaitFor(10s), 0);
    EXPECT_LT(*small->PeakMemoryKiB(), 32 * 1024);
    EXPECT_GT(*large->PeakMemoryKiB(), 60 * 1024);
}
