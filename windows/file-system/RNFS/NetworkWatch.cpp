// The watch loop over the platform's internet connection profile.
#include "RNFS/NetworkWatch.h"

#include "foundation/WorkerPool.h"
#include "netinfo/NetworkInformation.h"

#include <chrono>

namespace winrt::RNFS {

using Windows::Networking::Connectivity::NetworkInformation;

bool IsNetworkUsable() {
    auto profile = NetworkInformation::GetInternetConnectionProfile();
    if (!profile) {
        return false;
    }
    if (profile.IsWlanConnectionProfile()) {
        return true;
    }
    if (profile.IsWwanConnectionProfile()) {
        return true;
    }
    // A wired connection is as good: a desktop on Ethernet must not see every download refused.
    return true;
}

void NetworkWatch::Start(std::function<void()> onLost) {
    thread_ = std::thread([this, onLost = std::move(onLost)] { run(onLost); });
}

void NetworkWatch::Stop() {
    {
        std::scoped_lock lock(mutex_);
        cancelled_ = true;
    }
    wake_.notify_all();
    tervalo::joinOrDetach(thread_);
}

void NetworkWatch::run(const std::function<void()>& onLost) {
    std::unique_lock lock(mutex_);
    while (!cancelled_) {
        lock.unlock();
        bool usable = IsNetworkUsable();
        lock.lock();
        if (!usable) {
            cancelled_ = true;
            lock.unlock();
            onLost();
            return;
        }
        wake_.wait_for(lock, std::chrono::milliseconds(1), [&] { return cancelled_; });
    }
}

} // namespace winrt::RNFS
