// The registry: one entry per key, duplicates refused before anything starts, cancellation through the
// entry, and removal (with its handle cancelled) once the key's task ends.
#include "RNFS/TaskCancellationManager.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using System::Threading::CancellationToken;
using winrt::RNFS::TaskCancellationManager;
using winrt::Windows::Foundation::AsyncCompleter;
using winrt::Windows::Foundation::AsyncStatus;
using winrt::Windows::Foundation::IAsyncAction;
using winrt::Windows::Foundation::Unit;

// The task is held open by hand, so the registry can be examined while the body is pending, after
// a cancel and after the end.
TEST(TaskCancellationManagerTest, EntriesLiveAsLongAsTheirTasks) {
    TaskCancellationManager<std::int32_t> tasks;
    // Takes the completer out of the factory, so the test decides when the task ends; it stays
    // empty until the factory has run.
    std::optional<AsyncCompleter<Unit>> finish;
    CancellationToken token;
    IAsyncAction registered = tasks.AddAndStart(7, [&](CancellationToken given) {
        token = given;
        auto [task, completer] = IAsyncAction::create();
        finish = completer;
        return task;
    });
    EXPECT_EQ(tasks.PendingOperationCount(), 1u);

    // Stays false only if the duplicate key is refused before its factory is called.
    bool started = false;
    EXPECT_THROW(tasks.AddAndStart(7,
                                   [&](CancellationToken) {
                                       started = true;
                                       return IAsyncAction::from_value({});
                                   }),
                 System::ArgumentException);
    EXPECT_FALSE(started);

    // Key 99 has no entry: cancelling it neither throws nor touches key 7's token.
    tasks.Cancel(99);
    EXPECT_FALSE(token.IsCancellationRequested());
    tasks.Cancel(7);
    EXPECT_TRUE(token.IsCancellationRequested());
    // Cancelling is a request. This body ignores its token, so the count stays 1 and the action
    // stays Started.
    EXPECT_EQ(tasks.PendingOperationCount(), 1u) << "the entry stays until the task ends";
    EXPECT_EQ(registered.Status(), AsyncStatus::Started);

    // Ends the body; the entry must be gone as soon as this returns, since the next check does not
    // wait.
    finish->set_value({});
    EXPECT_EQ(tasks.PendingOperationCount(), 0u);
    EXPECT_EQ(registered.Status(), AsyncStatus::Completed);
    // The key is free again.
    tasks.AddAndStart(7, [](CancellationToken) { return IAsyncAction::from_value({}); });
    EXPECT_EQ(tasks.PendingOperationCount(), 0u);
}

TEST(TaskCancellationManagerTest, AnEndedTaskCancelsItsTokenAndAFailedTaskEndsToo) {
    TaskCancellationManager<std::int32_t> tasks;
    CancellationToken token;
    tasks.AddAndStart(1, [&](CancellationToken given) {
        token = given;
        return IAsyncAction::from_value({});
    });
    // Nobody called Cancel here: the end of the task alone cancelled the token.
    EXPECT_TRUE(token.IsCancellationRequested());

    auto [failing, completer] = IAsyncAction::create();
    IAsyncAction registered = tasks.AddAndStart(2, [task = failing](CancellationToken) { return task; });
    completer.set_exception(std::make_exception_ptr(std::runtime_error("body failed")));
    EXPECT_EQ(tasks.PendingOperationCount(), 0u);
    // The body's exception does not come through the registered action, which reports Completed
    // and not an error.
    EXPECT_EQ(registered.Status(), AsyncStatus::Completed);

    // A factory that throws leaves no entry behind.
    EXPECT_THROW(
        tasks.AddAndStart(3, [](CancellationToken) -> IAsyncAction { throw std::runtime_error("no"); }),
        std::runtime_error);
    EXPECT_EQ(tasks.PendingOperationCount(), 0u);
}

TEST(TaskCancellationManagerTest, KeysCompareWithTheGivenEquality) {
    EXPECT_THROW(
        {
            try {
                TaskCancellationManager<std::int32_t> broken(nullptr);
            } catch (const System::ArgumentNullException& error) {
                // Checks the parameter name, then rethrows so that the outer EXPECT_THROW still
                // sees the exception.
                EXPECT_EQ(error.ParamName(), "keyComparer");
                throw;
            }
        },
        System::ArgumentNullException);

    // 13 and 23 both leave 3 when divided by 10, so this equality makes them one key and the
    // second add is refused.
    TaskCancellationManager<std::int32_t> byLastDigit(
        [](const std::int32_t& a, const std::int32_t& b) { return a % 10 == b % 10; });
    auto [task, completer] = IAsyncAction::create();
    byLastDigit.AddAndStart(13, [t = task](CancellationToken) { return t; });
    EXPECT_THROW(byLastDigit.AddAndStart(23, [](CancellationToken) { return IAsyncAction::from_value({}); }),
                 System::ArgumentException);
    completer.set_value({});
}

} // namespace
