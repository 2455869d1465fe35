// A download's network watch: checks every millisecond, while the body is received, that the machine has
// an internet connection, and calls onLost once, at the first check that finds none; then it ends.
#pragma once

#include <condition_variable>
#include <functional>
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
    void run(const std::function<void()>& onLost);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    std::thread thread_;
};

} // namespace winrt::RNFS
