// The window model: key states, the UI queue, markup loading, navigation and the control channel.
#include "xaml/ControlChannel.h"
#include "xaml/CoreWindow.h"
#include "xaml/Dwm.h"
#include "xaml/ReactRootView.h"
#include "xaml/UIElements.h"
#include "xaml/XamlMarkup.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace winrt;
using namespace winrt::Windows::UI::Core;
using winrt::Windows::System::VirtualKey;
using namespace winrt::Windows::UI::Xaml;

// Tests the window model part by part, each test with its own objects. Markup tests write their
// files beside the test program, where ms-appx URIs resolve, and record what Connect receives. The
// dispatcher test runs the event loop on a second thread and joins it before reading results; the
// channel test guards what its callbacks write with a mutex. Recorded Dwm calls outlive a single
// test, so that test compares against a count taken at its start.
TEST(XamlTest, KeyStatesFollowWindowsDownAndLockedToggle) {
    CoreWindow window = CoreWindow::Create(CoreDispatcher());
    struct Step {
        bool down;
        CoreVirtualKeyStates expected;
    };
    // Locked flips on each new press; a repeated down (held key) does not flip it.
    const Step steps[] = {
        {true, CoreVirtualKeyStates::Down | CoreVirtualKeyStates::Locked},
        {true, CoreVirtualKeyStates::Down | CoreVirtualKeyStates::Locked},
        {false, CoreVirtualKeyStates::Locked},
        {true, CoreVirtualKeyStates::Down},
        {false, CoreVirtualKeyStates::None},
    };
    // The steps share one window because each expected state builds on the one before: the first
    // press sets Locked, release keeps it, and the second press clears it, so the last release
    // leaves None.
    for (const auto& step : steps) {
        window.DeliverKey(VirtualKey::A, step.down);
        EXPECT_EQ(window.GetAsyncKeyState(VirtualKey::A), step.expected);
        EXPECT_EQ(window.GetKeyState(VirtualKey::A), step.expected);
    }
    // Control was never delivered, so this shows that states are kept per key.
    EXPECT_EQ(window.GetKeyState(VirtualKey::Control), CoreVirtualKeyStates::None);
}

// All three handlers append to one vector, so the comparison checks their order as well as their
// values. The key handlers ask the sender for the state, which proves it was updated before they
// ran.
TEST(XamlTest, KeyEventsSeeTheNewStateAcceleratorFirst) {
    CoreWindow window = CoreWindow::Create(CoreDispatcher());
    std::vector<std::string> seen;
    window.Dispatcher().AcceleratorKeyActivated(
        [&](const CoreDispatcher&, const AcceleratorKeyEventArgs& args) {
            seen.push_back("accelerator " + std::to_string(static_cast<int>(args.EventType())) + " " +
                           std::to_string(static_cast<int>(args.VirtualKey())));
        });
    window.KeyDown([&](const CoreWindow& sender, const KeyEventArgs& args) {
        seen.push_back("down " +
                       std::to_string(static_cast<int>(sender.GetAsyncKeyState(args.VirtualKey()))));
    });
    window.KeyUp([&](const CoreWindow& sender, const KeyEventArgs& args) {
        seen.push_back("up " + std::to_string(static_cast<int>(sender.GetAsyncKeyState(args.VirtualKey()))));
    });
    window.DeliverKey(VirtualKey::Enter, true);
    window.DeliverKey(VirtualKey::Enter, false);
    // Enter is 13; the accelerator's event type is 0 for the press and 1 for the release. State 3
    // is Down (1) plus Locked (2), and the release leaves only 2.
    EXPECT_EQ(seen, (std::vector<std::string>{"accelerator 0 13", "down 3", "accelerator 1 13", "up 2"}));
}

TEST(XamlTest, DispatcherRunsWorkInOrderOnTheLoopThreadAndCancelsAfterStop) {
    CoreDispatcher dispatcher;
    std::vector<int> order;
    std::thread::id loopThread;
    std::thread loop([&] {
        loopThread = std::this_thread::get_id();
        dispatcher.ProcessEvents();
    });
    std::vector<winrt::Windows::Foundation::IAsyncAction> actions;
    for (int i = 0; i < 3; ++i) {
        // The index is captured by value because the work may run after the loop variable has
        // moved on. The vector needs no lock: only the loop thread appends, and the test reads it
        // after the join.
        actions.push_back(dispatcher.RunAsync(CoreDispatcherPriority::Normal, [&, i] {
            EXPECT_TRUE(dispatcher.HasThreadAccess());
            order.push_back(i);
        }));
    }
    // An exception thrown by the work must come out of get() on the waiting thread and not end the
    // loop.
    auto failing =
        dispatcher.RunAsync(CoreDispatcherPriority::Normal, [] { throw std::runtime_error("boom"); });
    for (auto& action : actions) {
        action.get();
    }
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_FALSE(dispatcher.HasThreadAccess());
    // Stopping comes after every get() has returned, so none of the earlier work can be cancelled
    // by it. The join must follow the stop, or it would wait on a loop that is still processing.
    dispatcher.StopProcessing();
    loop.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // Work queued after the stop has no loop to run it; get() must report cancellation instead of
    // blocking.
    auto late = dispatcher.RunAsync(CoreDispatcherPriority::Normal, [] {});
    EXPECT_THROW(late.get(), winrt::Windows::Foundation::hresult_canceled);
}

// Replaces the page's empty Connect with one that keeps each id and target in call order, so tests
// can check the order of the walk.
class RecordingPage : public Controls::Page {
public:
    void Connect(std::int32_t id, const winrt::Windows::Foundation::IInspectable& target) override {
        connected.emplace_back(id, target);
    }
    std::vector<std::pair<std::int32_t, winrt::Windows::Foundation::IInspectable>> connected;
};

std::string writeMarkup(const std::string& name, const std::string& text) {
    auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before a caller loads it. An existing file of that name is overwritten.
    std::ofstream(folder / name) << text;
    return "ms-appx:///" + name;
}

TEST(XamlTest, MarkupConnectsElementsByIdAndType) {
    std::string uri = writeMarkup("XamlTestPage.xaml", R"(<Page
    xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
    xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml"
    xmlns:react="using:Microsoft.ReactNative">
  <RelativePanel x:ConnectionId="2" x:Name="rootRelativePanel" Width="900" Height="600">
    <react:ReactRootView x:ConnectionId="3" x:Name="reactRootView" ComponentName="tervalo"/>
    <Rectangle x:ConnectionId="4" x:Name="AppTitleBar" Height="32" Width="600"/>
    <Rectangle Height="1"/>
  </RelativePanel>
</Page>)");
    RecordingPage page;
    LoadComponent(page, uri);
    // Four elements lie below the root but only three have an id; the last Rectangle must not be
    // connected. The assertion stops the test before the indexing below could run past the end.
    ASSERT_EQ(page.connected.size(), 3u);
    EXPECT_EQ(page.connected[0].first, 2);
    EXPECT_TRUE(page.connected[0].second.try_as<Controls::RelativePanel>());
    EXPECT_EQ(page.connected[0].second.try_as<Controls::RelativePanel>()->Width(), 900);
    EXPECT_EQ(page.connected[1].first, 3);
    ASSERT_TRUE(page.connected[1].second.try_as<winrt::Microsoft::ReactNative::ReactRootView>());
    EXPECT_EQ(
        page.connected[1].second.try_as<winrt::Microsoft::ReactNative::ReactRootView>()->ComponentName(),
        hstring(u"tervalo"));
    EXPECT_EQ(page.connected[2].first, 4);
    EXPECT_TRUE(page.connected[2].second.try_as<Shapes::Rectangle>());
    // The name is present although RecordingPage overrides Connect, since the loader registers
    // names itself.
    EXPECT_EQ(page.NamedElements().count("AppTitleBar"), 1u);
}

TEST(XamlTest, BadMarkupFailsWithAClearError) {
    // The cases fail at different stages: making the element, reading its id, checking the root,
    // and parsing, where the Rectangle is never closed.
    const std::pair<const char*, const char*> cases[] = {
        {"<Page><Button x:ConnectionId=\"2\"/></Page>", "unknown element type Button"},
        {"<Page><Rectangle x:ConnectionId=\"two\"/></Page>", "is not a number"},
        {"<Grid/>", "is not a Page"},
        {"<Page><Rectangle></Page>", "can't read the markup"},
    };
    for (const auto& [text, expected] : cases) {
        std::string uri = writeMarkup("XamlTestBad.xaml", text);
        RecordingPage page;
        try {
            LoadComponent(page, uri);
            // Reached only when loading did not throw, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << text;
        } catch (const winrt::hresult_error& error) {
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
        }
    }
    RecordingPage page;
    // Both URIs are refused while being resolved, before a file is opened, hence the different
    // exception type.
    EXPECT_THROW(LoadComponent(page, "ms-appx:///../outside.xaml"), winrt::hresult_invalid_argument);
    EXPECT_THROW(LoadComponent(page, "file:///etc/passwd"), winrt::hresult_invalid_argument);
}

TEST(XamlTest, FrameKeepsEveryNavigationAndRaisesLoaded) {
    Controls::Frame frame;
    // A type without a factory is refused and must leave no entry: the history below holds 2, not
    // 3.
    EXPECT_FALSE(frame.Navigate(Interop::TypeName{"Nothing", nullptr}));
    int loaded = 0;
    Interop::TypeName type{"RecordingPage", [&loaded] {
                               auto page = std::make_shared<RecordingPage>();
                               // The handler is attached inside the factory because Navigate
                               // raises Loaded before it returns; adding it afterwards would miss
                               // the event.
                               page->Loaded([&loaded](const auto&, const auto&) { ++loaded; });
                               return winrt::Windows::Foundation::IInspectable::from(
                                   std::static_pointer_cast<Controls::Page>(page));
                           }};
    EXPECT_TRUE(frame.Navigate(type, winrt::box_value(hstring(u"args"))));
    EXPECT_TRUE(frame.Navigate(type));
    ASSERT_EQ(frame.History().size(), 2u);
    EXPECT_EQ(frame.History()[0].SourcePageType, "RecordingPage");
    EXPECT_EQ(winrt::unbox_value<hstring>(frame.History()[0].Parameter), hstring(u"args"));
    EXPECT_FALSE(frame.History()[1].Parameter);
    EXPECT_TRUE(frame.Content().try_as<Controls::Page>());
    EXPECT_EQ(loaded, 2);
}

TEST(XamlTest, DwmRecordsOnlyValidCalls) {
    std::int32_t round = DWMWCP_ROUND;
    size_t before = DwmRecordedCalls().size();
    // The first call has no window and the second gives a size of 2 for a 4-byte value. Both must
    // fail and leave the list alone, so it grows by exactly one.
    EXPECT_NE(DwmSetWindowAttribute(0, DWMWA_WINDOW_CORNER_PREFERENCE, &round, 4), 0);
    EXPECT_NE(DwmSetWindowAttribute(7, DWMWA_WINDOW_CORNER_PREFERENCE, &round, 2), 0);
    EXPECT_EQ(DwmSetWindowAttribute(7, DWMWA_WINDOW_CORNER_PREFERENCE, &round, 4), 0);
    auto calls = DwmRecordedCalls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().Attribute, 33u);
    EXPECT_EQ(calls.back().Value, 2);
}

TEST(XamlTest, ControlChannelHandsOverObjectsAnswersBadLinesAndSeesTheEnd) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> types;
    bool ended = false;
    {
        // The inner block ends the channel before the results are read. The lock is declared after
        // the channel and so is released first, leaving the mutex free for callbacks while the
        // channel is destroyed.
        tervalo::xaml::ControlChannel channel(
            fds[1],
            [&](const Json::Value& message) {
                std::scoped_lock lock(mutex);
                types.push_back(message["type"].asString());
                changed.notify_all();
            },
            [&] {
                std::scoped_lock lock(mutex);
                ended = true;
                changed.notify_all();
            });
        // Five lines: two objects reach the callback, the blank one is ignored, and "not json" and
        // "[1]" each get an error reply. The last object has no newline, so the end of the stream
        // must complete it.
        std::string input = "{\"type\":\"size\",\"width\":905}\n\nnot json\n[1]\n{\"type\":\"state\"}";
        ASSERT_EQ(::write(fds[0], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::shutdown(fds[0], SHUT_WR);
        std::unique_lock lock(mutex);
        // Waiting releases the mutex, so the callbacks can take it. The predicate also covers an
        // end that came before the wait began.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return ended; }));
    }
    EXPECT_EQ(types, (std::vector<std::string>{"size", "state"}));
    std::string replies(4096, '\0');
    ssize_t n = ::read(fds[0], replies.data(), replies.size());
    ASSERT_GT(n, 0);
    replies.resize(static_cast<size_t>(n));
    EXPECT_EQ(std::count(replies.begin(), replies.end(), '\n'), 2) << replies;
    EXPECT_NE(replies.find("\"type\":\"error\""), std::string::npos);
    ::close(fds[0]);
}

} // namespace
