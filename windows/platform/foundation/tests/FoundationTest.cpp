// Boxed values, async operations and the worker pool.
#include "foundation/Async.h"
#include "foundation/Event.h"
#include "foundation/Inspectable.h"
#include "foundation/WorkerPool.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

using namespace winrt;
using namespace winrt::Windows::Foundation;

// Exercises boxes, async operations, events and the worker pool through their public calls. An
// async result travels from a completer to its operation and on to the continuations, as a value,
// an error or a cancellation. The pool tests count on the pool's destructor to finish the queued
// work, so the end of a block is what makes their counters and log ready to check.
TEST(InspectableTest, UnboxReadsOnlyTheBoxedKind) {
    IInspectable number = box_value<std::int32_t>(7);
    EXPECT_EQ(unbox_value<std::int32_t>(number), 7);
    EXPECT_THROW(unbox_value<bool>(number), hresult_no_interface);
    EXPECT_THROW(unbox_value<hstring>(number), hresult_no_interface);
    EXPECT_THROW(unbox_value<std::int32_t>(IInspectable{}), hresult_no_interface);
    IInspectable text = box_value(u"abc");
    EXPECT_EQ(unbox_value<hstring>(text), hstring(u"abc"));
    IInspectable copy = text;
    EXPECT_TRUE(copy == text);
    // Equality is that of the boxed object, not its content: a copy equals its source, a second
    // box of the same text does not.
    EXPECT_FALSE(box_value(u"abc") == text);
}

TEST(AsyncTest, ContinuationsRunOnceAndCarryErrors) {
    auto [operation, completer] = IAsyncOperation<int>::create();
    auto doubled = operation.then([](int v) { return v * 2; });
    std::atomic<int> calls = 0;
    operation.Completed([&](const IAsyncOperation<int>&, AsyncStatus status) {
        EXPECT_EQ(status, AsyncStatus::Completed);
        ++calls;
    });
    std::thread producer([c = completer]() mutable { c.set_value(21); });
    // Waits for the producer's 21, which the continuation turns into 42.
    EXPECT_EQ(doubled.get(), 42);
    producer.join();
    // A settled operation refuses a second value: the call answers false and the result stays 21.
    EXPECT_FALSE(completer.set_value(5));
    EXPECT_EQ(operation.get(), 21);
    EXPECT_EQ(calls, 1);

    auto [failing, failer] = IAsyncOperation<int>::create();
    auto after = failing.then([](int v) { return v; });
    failer.set_exception(std::make_exception_ptr(hresult_invalid_argument()));
    // The error passes through the continuation and comes out of get with its own type.
    EXPECT_THROW(after.get(), hresult_invalid_argument);

    auto [cancelled, canceller] = IAsyncOperation<int>::create();
    canceller.cancel();
    // The continuation is attached after the cancel, so this also covers an operation that is
    // already settled.
    EXPECT_THROW(cancelled.then([](int v) { return v; }).get(), hresult_canceled);
}

TEST(EventTest, RevokedHandlersAreNotCalled) {
    event<std::function<void(int)>> changed;
    int sum = 0;
    auto first = changed.add([&](int v) { sum += v; });
    changed.add([&](int v) { sum += 10 * v; });
    changed(1);
    changed.remove(first);
    changed(1);
    // The first call adds 1 + 10 with both handlers, the second only 10, which makes 21.
    EXPECT_EQ(sum, 21);
}

TEST(WorkerPoolTest, RunsQueuedWorkBeforeStoppingAndSurvivesDropFromAWorker) {
    std::atomic<int> done = 0;
    {
        // Three workers may leave much of the 50 still queued when the block ends, so the
        // destructor has to run it all before it returns.
        tervalo::WorkerPool pool(3);
        for (int i = 0; i < 50; ++i) {
            EXPECT_TRUE(pool.post([&] { ++done; }));
        }
    }
    EXPECT_EQ(done, 50);

    auto pool = std::make_shared<tervalo::WorkerPool>(2);
    std::atomic<bool> dropped = false;
    auto* raw = pool.get();
    // The task owns a second reference. If pool.reset() below comes first, owner.reset() destroys
    // the pool on one of its own workers, which must neither deadlock nor join itself. The flag is
    // set only after that has returned.
    raw->post([&, owner = pool]() mutable {
        owner.reset();
        dropped = true;
    });
    pool.reset();
    EXPECT_TRUE(tervalo::testing::eventually([&] { return dropped.load(); }));
}

TEST(WorkerPoolTest, WorkThatThrowsIsLoggedAndTheWorkerGoesOn) {
    tervalo::testing::TempFolder folder;
    const std::string logFile = folder.file("pool.log");
    ::setenv("TERVALO_DEBUG_LOG", logFile.c_str(), 1);
    std::atomic<int> done = 0;
    {
        // With a single worker, the counting task runs only if the pool can still work after both
        // throws.
        tervalo::WorkerPool pool(1);
        pool.post([] { throw std::runtime_error("thrown by queued work"); });
        // An int carries no message, so the log has to say "unknown error" for it.
        pool.post([] { throw 7; });
        pool.post([&] { ++done; });
    }
    ::unsetenv("TERVALO_DEBUG_LOG");
    EXPECT_EQ(done, 1);
    std::string log = tervalo::testing::readFile(logFile);
    EXPECT_NE(log.find("worker pool: an error escaped: thrown by queued work"), std::string::npos) << log;
    EXPECT_NE(log.find("worker pool: an error escaped: unknown error"), std::string::npos) << log;
}
