// A download's network watch: while the body is received, checks that the machine has an internet
// connection, and calls onLost once, at the first check that finds none; then it ends.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace winrt::RNFS {

// Whether the machine has a usable internet connection now.
bool IsNetworkUsable();

class NetworkWatch {
public:
    NetworkWatch() = default;
    ~NetworkWatch() { Stop(); }
    NetworkWatch(const NetworkWatch&) = delete;
    NetworkWatch& operator=(const NetworkWatch&) = delete;

    // onLost runs on the watch's own thread.
    void Start(std::function<void()> onLost);
    // Ends the watch and joins it (unless called from onLost itself). Idempotent.
    void Stop();

private:
    struct Wake {
        std::mutex mutex;
        std::condition_variable changed;
        bool cancelled = false;
        bool profileChanged = false;
    };
    static void run(const std::shared_ptr<Wake>& wake, const std::function<void()>& onLost);

    // Shared with the platform's change handler, which may run once more while it is revoked.
    std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
    std::thread thread_;
};

} // namespace winrt::RNFS
