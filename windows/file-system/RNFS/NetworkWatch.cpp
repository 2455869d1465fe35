// The watch loop over the platform's internet connection profile.
#include "RNFS/NetworkWatch.h"

#include "foundation/ThreadEntry.h"
#include "foundation/WorkerPool.h"
#include "netinfo/NetworkInformation.h"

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
    thread_ = std::thread([wake = wake_, onLost = std::move(onLost)] {
        tervalo::RunGuarded("network watch", [&] { run(wake, onLost); });
    });
}

void NetworkWatch::Stop() {
    {
        std::scoped_lock lock(wake_->mutex);
        wake_->cancelled = true;
    }
    wake_->changed.notify_all();
    tervalo::joinOrDetach(thread_);
}

// The profile only changes when the kernel reports a change, so a check after each report sees every
// loss as soon as a check every millisecond would, without waking a thousand times a second.
void NetworkWatch::run(const std::shared_ptr<Wake>& wake, const std::function<void()>& onLost) {
    event_token token = NetworkInformation::NetworkStatusChanged([wake](const auto&) {
        {
            std::scoped_lock lock(wake->mutex);
            wake->profileChanged = true;
        }
        wake->changed.notify_all();
    });
    std::unique_lock lock(wake->mutex);
    while (!wake->cancelled) {
        wake->profileChanged = false;
        lock.unlock();
        bool usable = IsNetworkUsable();
        lock.lock();
        if (!usable) {
            wake->cancelled = true;
            lock.unlock();
            NetworkInformation::NetworkStatusChanged(token);
            onLost();
            return;
        }
        wake->changed.wait(lock, [&] { return wake->cancelled || wake->profileChanged; });
    }
    lock.unlock();
    NetworkInformation::NetworkStatusChanged(token);
}

} // namespace winrt::RNFS
