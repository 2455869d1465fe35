// Cancellation: callbacks run once, late registrations run at once, removed ones never, disposal cancels.
#include "threading/CancellationToken.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using System::Threading::CancellationToken;
using System::Threading::CancellationTokenSource;

// Counters captured by the callbacks show how often each one ran, through a cancel, a repeated
// cancel, a removal and a late registration. Tokens are also read after their source is gone,
// which works because they share ownership of its state.
TEST(CancellationTokenTest, CallbacksRunOnceAndRemovedOnesNever) {
    auto source = std::make_unique<CancellationTokenSource>();
    CancellationToken token = source->Token();
    int kept = 0;
    int removed = 0;
    // The registration has to be kept in a variable: dropping it would remove the callback at
    // once.
    auto keep = token.Register([&] { ++kept; });
    {
        // Leaving this block destroys the registration, which removes the callback before Cancel.
        auto gone = token.Register([&] { ++removed; });
    }
    EXPECT_FALSE(token.IsCancellationRequested());
    source->Cancel();
    source->Cancel();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(token.IsCancellationRequested());
    EXPECT_THROW(token.ThrowIfCancellationRequested(), System::OperationCanceledException);

    int late = 0;
    // Register itself calls back here, before it returns.
    auto lateRegistration = token.Register([&] { ++late; });
    EXPECT_EQ(late, 1);
    // The token outlives its source.
    source.reset();
    EXPECT_TRUE(token.IsCancellationRequested());
}

TEST(CancellationTokenTest, DisposingTheSourceCancelsAndNoneNeverDoes) {
    CancellationToken token;
    {
        CancellationTokenSource source;
        token = source.Token();
    }
    EXPECT_TRUE(token.IsCancellationRequested());
    EXPECT_FALSE(CancellationToken::None().IsCancellationRequested());
    EXPECT_FALSE(CancellationToken::None().CanBeCanceled());
}

} // namespace
