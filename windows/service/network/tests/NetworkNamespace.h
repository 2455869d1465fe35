// Test support: runs one test's body inside a fresh network namespace, so that broadcasts and interface
// tables never touch the machine's own network. The test re-executes its binary under `unshare --net`.
#pragma once

#include "foundation/ChildProcess.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace netns {

inline constexpr const char* childVariable = "TERVALO_NETNS_CHILD";
inline constexpr const char* parentVariable = "TERVALO_NETNS_PARENT";

struct Outcome {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    std::string output;
};

inline std::string readLink(const char* path) {
    std::vector<char> buffer(4096);
    ssize_t n = ::readlink(path, buffer.data(), buffer.size() - 1);
    return n < 0 ? std::string() : std::string(buffer.data(), static_cast<size_t>(n));
}

// Runs a program (looked up in PATH) with an argument vector, never a shell, and collects its standard
// output and error. Killed, by its own id, when it outlives the timeout.
inline Outcome runProgram(const std::vector<std::string>& args,
                          const std::vector<std::string>& extraEnvironment, int timeoutMs) {
    tervalo::SpawnOptions options;
    options.arguments.assign(args.begin() + 1, args.end());
    options.input = tervalo::StandardStream::Inherit();
    for (const auto& entry : extraEnvironment) {
        auto equals = entry.find('=');
        options.environment.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    auto run = tervalo::RunToEnd(args[0], options, std::chrono::milliseconds(timeoutMs), true);
    Outcome outcome;
    outcome.started = run.status.has_value();
    outcome.timedOut = run.timedOut;
    outcome.exitCode = run.status.value_or(-1);
    outcome.output = run.status ? run.output : "cannot start " + args[0] + ": " + run.error;
    return outcome;
}

// True only in the re-executed child, and only when its network namespace is not the parent's: a body
// that sends broadcasts must never run on the machine's own network.
inline bool inChild() {
    const char* child = std::getenv(childVariable);
    if (child == nullptr || std::string(child) != "1") {
        return false;
    }
    const char* parent = std::getenv(parentVariable);
    std::string own = readLink("/proc/self/ns/net");
    if (parent == nullptr || own.empty() || own == parent) {
        ADD_FAILURE() << "refusing to run a network body outside a fresh network namespace";
        std::_Exit(3);
    }
    return true;
}

// Under CI a case that needs a namespace must run: not being able to make one is a failure there.
inline bool namespaceRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// In the parent: runs the current test again inside a new network namespace and takes over its outcome.
// With privateMounts the child also gets a mount namespace of its own: its mounts stay there.
inline void runCurrentTestInNamespace(bool privateMounts = false) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::vector<std::string> unshare{"unshare", "--net"};
    if (privateMounts) {
        unshare.push_back("--mount");
    }
    std::vector<std::string> probeArgs(unshare);
    probeArgs.insert(probeArgs.end(), {"--", "true"});
    Outcome probe = runProgram(probeArgs, {}, 10000);
    if (!probe.started || probe.exitCode != 0) {
        if (namespaceRequired()) {
            FAIL() << "cannot create a network namespace under CI (unshare: " << probe.output << ")";
        }
        GTEST_SKIP() << "cannot create a network namespace (unshare: " << probe.output
                     << "); this case needs one and does not run on the machine's own network";
    }
    std::vector<std::string> args(unshare);
    args.insert(args.end(), {"--", readLink("/proc/self/exe"), "--gtest_filter=" + name, "--gtest_color=no"});
    Outcome run = runProgram(args,
                             {std::string(childVariable) + "=1",
                              std::string(parentVariable) + "=" + readLink("/proc/self/ns/net")},
                             60000);
    ASSERT_FALSE(run.timedOut) << run.output;
    if (run.exitCode == 0 && run.output.find("[  SKIPPED ] 1 test") != std::string::npos) {
        if (namespaceRequired()) {
            FAIL() << "the case could not set up its namespace under CI:\n" << run.output;
        }
        GTEST_SKIP() << "skipped inside the namespace:\n" << run.output;
    }
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
}

// In the child: brings lo up, and with addresses given adds interface tv0 (dummy, or a veth pair when
// the kernel has no dummy type) holding them, with the default route through it. Answers an error text.
inline std::string setUpInterfaces(const std::vector<std::string>& addresses,
                                   const std::vector<std::vector<std::string>>& extraRoutes = {}) {
    // A fresh namespace holds only lo.
    if (struct if_nameindex* names = ::if_nameindex()) {
        int count = 0;
        for (struct if_nameindex* n = names; n->if_index != 0; ++n) {
            ++count;
        }
        ::if_freenameindex(names);
        if (count != 1) {
            return "the namespace is not fresh";
        }
    }
    auto ip = [](std::vector<std::string> args) {
        args.insert(args.begin(), "ip");
        Outcome o = runProgram(args, {}, 10000);
        return o.started && o.exitCode == 0 ? std::string() : "ip failed: " + o.output;
    };
    if (auto e = ip({"link", "set", "lo", "up"}); !e.empty()) {
        return e;
    }
    if (addresses.empty()) {
        return {};
    }
    if (!ip({"link", "add", "tv0", "type", "dummy"}).empty()) {
        if (auto e = ip({"link", "add", "tv0", "type", "veth", "peer", "name", "tv1"}); !e.empty()) {
            return e;
        }
        if (auto e = ip({"link", "set", "tv1", "up"}); !e.empty()) {
            return e;
        }
    }
    for (const auto& address : addresses) {
        if (auto e = ip({"addr", "add", address, "dev", "tv0"}); !e.empty()) {
            return e;
        }
    }
    if (auto e = ip({"link", "set", "tv0", "up"}); !e.empty()) {
        return e;
    }
    if (auto e = ip({"route", "add", "default", "dev", "tv0"}); !e.empty()) {
        return e;
    }
    for (auto route : extraRoutes) {
        route.insert(route.begin(), "route");
        if (auto e = ip(route); !e.empty()) {
            return e;
        }
    }
    return {};
}

} // namespace netns
