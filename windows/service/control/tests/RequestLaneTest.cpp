// The lanes that request work runs in: slow work does not hold up the rest, and stopping lets go of
// every piece of work exactly once.
#include "control/RequestLane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

using tervalo::service::RequestLane;
using namespace std::chrono_literals;

namespace {

TEST(RequestLaneTest, QuickWorkRunsWhileSlowWorkWaits) {
    RequestLane lane(64);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(lane.post([released](bool run) {
            if (run) {
                released.wait();
            }
        }));
    }
    std::promise<void> quick;
    ASSERT_TRUE(lane.post([&quick](bool) { quick.set_value(); }));
    EXPECT_EQ(quick.get_future().wait_for(2s), std::future_status::ready);
    release.set_value();
}

// At the ceiling work waits; on stop it is let go of (called with false), the running work finishes,
// and later work is refused.
TEST(RequestLaneTest, StopLetsGoOfWaitingWorkOnce) {
    std::atomic<int> ran = 0;
    std::atomic<int> dropped = 0;
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    RequestLane lane(1);
    ASSERT_TRUE(lane.post([&, released](bool run) {
        started.set_value();
        released.wait();
        ++(run ? ran : dropped);
    }));
    started.get_future().wait();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(lane.post([&](bool run) { ++(run ? ran : dropped); }));
    }
    std::thread releaser([&] {
        std::this_thread::sleep_for(100ms);
        release.set_value();
    });
    lane.stop();
    releaser.join();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(dropped, 3);
    EXPECT_FALSE(lane.post([&](bool) { ++ran; }));
    EXPECT_EQ(ran, 1);
}

} // namespace
