// The internet connection profile: from the default route of a network namespace the test makes, kept
// current as routes come and go, and the interface kinds read from the kernel's interface entries.
#include "netinfo/NetworkInformation.h"
#include "netinfo/InterfaceKind.h"

#include "NetworkNamespace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace winrt::Windows::Networking::Connectivity;
using tervalo::netinfo::ClassifyInterface;

// Checks the profile against real routes and the classification against made-up interface entries.
// The route tests do their work only in a child inside a network namespace, where they change
// routes with the ip program and poll until the profile follows. The classification test needs no
// namespace: it writes a sysfs-like folder and passes its path in.
bool ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    auto outcome = netns::runProgram(args, {}, 10000);
    return outcome.started && outcome.exitCode == 0;
}

// Polls until the profile's presence is as wanted; the watch hears of changes asynchronously.
bool waitForProfile(bool present) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (static_cast<bool>(NetworkInformation::GetInternetConnectionProfile()) == present) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST(NetworkInformationTest, NoDefaultRouteMeansNoProfile) {
    // Outside the child the test only hands itself to the helper and returns, so the checks below
    // run inside the namespace.
    if (!netns::inChild()) {
        netns::runCurrentTestInNamespace();
        return;
    }
    ASSERT_EQ(netns::setUpInterfaces({}), "");
    EXPECT_FALSE(NetworkInformation::GetInternetConnectionProfile());
}

TEST(NetworkInformationTest, WiredDefaultRouteIsAProfileThatFollowsTheRoute) {
    if (!netns::inChild()) {
        netns::runCurrentTestInNamespace();
        return;
    }
    ASSERT_EQ(netns::setUpInterfaces({"10.210.0.2/24"}), "");
    ConnectionProfile profile = NetworkInformation::GetInternetConnectionProfile();
    ASSERT_TRUE(profile);
    EXPECT_EQ(winrt::to_string(profile.ProfileName().str()), "tv0");
    EXPECT_FALSE(profile.IsWlanConnectionProfile());
    EXPECT_FALSE(profile.IsWwanConnectionProfile());

    std::atomic<int> changes{0};
    // The handler runs on the monitor's thread, hence the atomic counter. It is added before the
    // route is deleted, so that the change cannot slip by.
    auto token = NetworkInformation::NetworkStatusChanged([&](const auto&) { ++changes; });
    ASSERT_TRUE(ip({"route", "del", "default"}));
    EXPECT_TRUE(waitForProfile(false));
    // The monitor replaces the profile before it raises the event, so the profile can already be
    // gone while the counter is still 0.
    for (int i = 0; i < 2000 && changes.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(changes.load(), 1) << "a lost route is announced";
    // Revoked here because the handler refers to a local counter and the steps below cause further
    // changes.
    NetworkInformation::NetworkStatusChanged(token);
    // A route with a device and no gateway still has prefix length 0, so it counts as a default
    // route.
    ASSERT_TRUE(ip({"route", "add", "default", "dev", "tv0"}));
    EXPECT_TRUE(waitForProfile(true));
    // A link taken down takes its routes with it.
    ASSERT_TRUE(ip({"link", "set", "tv0", "down"}));
    EXPECT_TRUE(waitForProfile(false));
}

TEST(NetworkInformationTest, InterfaceKindsFromTheirKernelEntries) {
    // The process id keeps the folders of test runs going on at the same time apart.
    auto root = std::filesystem::temp_directory_path() / ("netinfo-" + std::to_string(::getpid()));
    auto entry = [&](const std::string& name, int index, const std::string& uevent, bool wirelessFolder) {
        std::filesystem::create_directories(root / name);
        std::ofstream(root / name / "ifindex") << index << "\n";
        std::ofstream(root / name / "uevent") << "INTERFACE=" << name << "\n" << uevent;
        if (wirelessFolder) {
            std::filesystem::create_directories(root / name / "wireless");
        }
    };
    // The first two entries reach wireless LAN by different ways: tvwl0 only has the wireless
    // folder, tvwl1 only the DEVTYPE line.
    entry("tvwl0", 7, "IFINDEX=7\n", true);
    entry("tvwl1", 8, "DEVTYPE=wlan\nIFINDEX=8\n", false);
    entry("tvww0", 9, "DEVTYPE=wwan\nIFINDEX=9\n", false);
    entry("tveth0", 10, "IFINDEX=10\n", false);

    struct Case {
        const char* name;
        int index;
        NetworkInterfaceKind kind;
    };
    // With index 70 the file for tvwl0 still says 7, so its wireless folder is not considered. The
    // name ".." is refused before any file is read.
    const Case cases[] = {
        {"tvwl0", 7, NetworkInterfaceKind::WirelessLan},
        {"tvwl1", 8, NetworkInterfaceKind::WirelessLan},
        {"tvww0", 9, NetworkInterfaceKind::WirelessWan},
        {"tveth0", 10, NetworkInterfaceKind::Other},
        // Another namespace's interface of the same name.
        {"tvwl0", 70, NetworkInterfaceKind::Other},
        {"tvmissing", 11, NetworkInterfaceKind::Other},
        {"..", 1, NetworkInterfaceKind::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyInterface(c.name, c.index, root.string()), c.kind) << c.name;
    }
    std::filesystem::remove_all(root);
}

} // namespace
