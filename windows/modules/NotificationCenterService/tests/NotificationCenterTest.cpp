// The notification centre: registration, removal, delivery by kind and order, and failing observers.
#include "NotificationCenterService/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using winrt::box_value;
using winrt::Windows::Foundation::IInspectable;
using namespace winrt::NotificationCenterService;

// Every call lands in one shared log as "<name>:<operation>", with the payload it was given.
struct Log {
    // Both vectors grow together in note, so payloads[i] belongs to calls[i].
    std::vector<std::string> calls;
    std::vector<IInspectable> payloads;
};

// The three operations differ only in the word they log, so a test can tell from the log which one
// the centre chose.
class Recorder : public NotificationCenterProtocol {
public:
    Recorder(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
    bool ApplicationEnterFullScreenModeCallBack(const IInspectable& payload) override {
        return note("enter", payload);
    }
    bool ApplicationExistFullScreenModeCallBack(const IInspectable& payload) override {
        return note("exist", payload);
    }
    bool ApplicationAppServiceLoadedCallBack(const IInspectable& payload) override {
        return note("loaded", payload);
    }

private:
    bool note(const char* operation, const IInspectable& payload) {
        log_.calls.push_back(name_ + ":" + operation);
        log_.payloads.push_back(payload);
        return true;
    }
    std::string name_;
    // Held by reference: the log must outlive the recorder.
    Log& log_;
};

// Only the "exist" operation throws, and it does so before note, so the failed call leaves no line
// in the log. The other two record as usual.
class Thrower : public Recorder {
public:
    using Recorder::Recorder;
    bool ApplicationExistFullScreenModeCallBack(const IInspectable&) override {
        throw std::runtime_error("observer bug");
    }
};

constexpr auto kEnter = NotificationKind::EnterFullScreen;
constexpr auto kExist = NotificationKind::ExistFullScreen;
constexpr auto kLoaded = NotificationKind::AppServiceLoaded;

class NotificationCenterTest : public ::testing::Test {
protected:
    // A fresh centre for each test, not Instance(), so registrations do not carry over from one
    // test to the next.
    NotificationCenter center;
    // Declared before a and b because members are initialised in order and both recorders take a
    // reference to it.
    Log log;
    std::shared_ptr<Recorder> a = std::make_shared<Recorder>("a", log);
    std::shared_ptr<Recorder> b = std::make_shared<Recorder>("b", log);
};

TEST_F(NotificationCenterTest, RegisteringTwiceAddsOnceAndPostCallsOnce) {
    EXPECT_TRUE(center.RegistObserver(kLoaded, a));
    EXPECT_FALSE(center.RegistObserver(kLoaded, a));
    EXPECT_TRUE(center.PostNotification(kLoaded, nullptr));
    // A second entry for the same observer would have logged "a:loaded" twice.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"a:loaded"}));
}

TEST_F(NotificationCenterTest, EachKindCallsItsOperationWithThePayload) {
    // One observer may stand under several kinds: each kind has its own list, so none of these
    // counts as a duplicate.
    for (auto kind : {kEnter, kExist, kLoaded}) {
        ASSERT_TRUE(center.RegistObserver(kind, a));
    }
    IInspectable size = box_value(std::string("900x600"));
    EXPECT_TRUE(center.PostNotification(kEnter, size));
    EXPECT_TRUE(center.PostNotification(kExist, nullptr));
    EXPECT_TRUE(center.PostNotification(kLoaded, nullptr));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"a:enter", "a:exist", "a:loaded"}));
    EXPECT_TRUE(log.payloads[0] == size);
    // The null payload reaches the observer as null and is not replaced by an empty object.
    EXPECT_FALSE(log.payloads[1]);
}

TEST_F(NotificationCenterTest, KindWithoutRegistrationIsNotPosted) {
    ASSERT_TRUE(center.RegistObserver(kEnter, a));
    // The entry made for kEnter does not count for kExist, so this post reports false.
    EXPECT_FALSE(center.PostNotification(kExist, nullptr));
    EXPECT_FALSE(center.RemoveObserver(kExist, a));
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(NotificationCenterTest, RemovedObserverIsNotCalledButTheKindStays) {
    ASSERT_TRUE(center.RegistObserver(kExist, a));
    EXPECT_TRUE(center.RemoveObserver(kExist, a));
    // The entry still exists but its list is empty, so there is nothing to take out.
    EXPECT_FALSE(center.RemoveObserver(kExist, a));
    // True with no calls: the emptied entry still marks the kind as known.
    EXPECT_TRUE(center.PostNotification(kExist, nullptr));
    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(center.RegistObserver(kExist, a)) << "a removed observer may register again";
}

TEST_F(NotificationCenterTest, KindOutsideTheProtocolCallsNobody) {
    // The enum's underlying type is fixed as int32_t, so 5 is a valid value of it even though no
    // enumerator has that value.
    auto kind5 = static_cast<NotificationKind>(5);
    ASSERT_TRUE(center.RegistObserver(kind5, a));
    // The entry for 5 makes the result true, while the switch in deliver finds no operation to
    // call.
    EXPECT_TRUE(center.PostNotification(kind5, nullptr));
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(NotificationCenterTest, ObserversAreCalledInRegistrationOrderPerKind) {
    // The two kinds get opposite orders, b then a and a then b, so ordering by name or by address
    // could not satisfy both.
    ASSERT_TRUE(center.RegistObserver(kEnter, b));
    ASSERT_TRUE(center.RegistObserver(kEnter, a));
    ASSERT_TRUE(center.RegistObserver(kLoaded, a));
    ASSERT_TRUE(center.RegistObserver(kLoaded, b));
    EXPECT_TRUE(center.PostNotification(kEnter, nullptr));
    EXPECT_TRUE(center.PostNotification(kLoaded, nullptr));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"b:enter", "a:enter", "a:loaded", "b:loaded"}));
}

TEST_F(NotificationCenterTest, FailingObserverDoesNotStopTheOthersOrReachThePoster) {
    auto thrower = std::make_shared<Thrower>("t", log);
    // Registered ahead of a, so a is reached only if the loop goes on after the exception.
    ASSERT_TRUE(center.RegistObserver(kExist, thrower));
    ASSERT_TRUE(center.RegistObserver(kExist, a));
    EXPECT_TRUE(center.PostNotification(kExist, nullptr));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"a:exist"}));
}

TEST_F(NotificationCenterTest, DestroyedObserverIsSkippedAndCountsAsAbsent) {
    ASSERT_TRUE(center.RegistObserver(kLoaded, a));
    {
        // The centre keeps just a weak reference, so this observer is destroyed at the end of the
        // block.
        auto gone = std::make_shared<Recorder>("gone", log);
        ASSERT_TRUE(center.RegistObserver(kLoaded, gone));
    }
    // Registering b searches the list, which already drops the expired entry; the post then finds
    // a and b in their original order.
    ASSERT_TRUE(center.RegistObserver(kLoaded, b));
    EXPECT_TRUE(center.PostNotification(kLoaded, nullptr));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"a:loaded", "b:loaded"}));
}

// An observer that changes the table from inside its operation must not deadlock or disturb the post.
class Registrar : public Recorder {
public:
    Registrar(Log& log, NotificationCenter& center, std::shared_ptr<Recorder> other)
        : Recorder("r", log), center_(center), other_(std::move(other)) {}
    // Runs in the middle of a post and on the posting thread, so it needs the centre's lock to be
    // free.
    bool ApplicationAppServiceLoadedCallBack(const IInspectable& payload) override {
        // The result is dropped because it differs between posts: the first adds other_, a later
        // one finds it already listed.
        static_cast<void>(center_.RegistObserver(NotificationKind::AppServiceLoaded, other_));
        return Recorder::ApplicationAppServiceLoadedCallBack(payload);
    }

private:
    NotificationCenter& center_;
    std::shared_ptr<Recorder> other_;
};

TEST_F(NotificationCenterTest, ObserverMayRegisterDuringAPost) {
    auto registrar = std::make_shared<Registrar>(log, center, b);
    ASSERT_TRUE(center.RegistObserver(kLoaded, registrar));
    EXPECT_TRUE(center.PostNotification(kLoaded, nullptr));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"r:loaded"})) << "the post walks the list as it was";
    // The second snapshot holds the registrar and b. The registrar tries to add b again and is
    // refused, so b is called once.
    EXPECT_TRUE(center.PostNotification(kLoaded, nullptr));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"r:loaded", "r:loaded", "b:loaded"}));
}

TEST_F(NotificationCenterTest, NullObserverIsRefusedWithoutMakingAnEntry) {
    EXPECT_FALSE(center.RegistObserver(kEnter, nullptr));
    // False here shows that the refused null left no entry for the kind.
    EXPECT_FALSE(center.PostNotification(kEnter, nullptr));
}

class CountingObserver : public NotificationCenterProtocol {
public:
    // The comma operator counts the call first and then yields true as the result.
    bool ApplicationEnterFullScreenModeCallBack(const IInspectable&) override { return ++calls, true; }
    bool ApplicationExistFullScreenModeCallBack(const IInspectable&) override { return ++calls, true; }
    bool ApplicationAppServiceLoadedCallBack(const IInspectable&) override { return ++calls, true; }
    // Atomic, so calls from different threads can be counted without a lock.
    std::atomic<int> calls{0};
};

TEST(NotificationCenterThreads, RegistrationAndPostsMayOverlap) {
    NotificationCenter center;
    std::vector<std::shared_ptr<CountingObserver>> observers;
    for (int i = 0; i < 8; ++i) {
        observers.push_back(std::make_shared<CountingObserver>());
    }
    auto steady = std::make_shared<CountingObserver>();
    // Registered before the threads start and never removed, so every post must reach it. The
    // other eight come and go, and their counts depend on timing, so they are not checked.
    ASSERT_TRUE(center.RegistObserver(kEnter, steady));
    // 200 rounds over 8 observers make 1600 register and remove pairs that compete with the posts
    // for the lock.
    std::jthread registrar([&] {
        for (int round = 0; round < 200; ++round) {
            for (auto& observer : observers) {
                static_cast<void>(center.RegistObserver(kEnter, observer));
                static_cast<void>(center.RemoveObserver(kEnter, observer));
            }
        }
    });
    std::jthread poster([&] {
        for (int i = 0; i < 2000; ++i) {
            // Holds throughout the race because the steady observer created the entry beforehand
            // and removals leave it in place.
            EXPECT_TRUE(center.PostNotification(kEnter, nullptr));
        }
    });
    // Joined before the count is read, so all 2000 posts have finished by then.
    poster.join();
    registrar.join();
    EXPECT_EQ(steady->calls.load(), 2000);
}

TEST(NotificationCenterInstance, IsOneSharedCentre) {
    EXPECT_EQ(NotificationCenter::Instance(), NotificationCenter::Instance());
    ASSERT_NE(NotificationCenter::Instance(), nullptr);
}

} // namespace
