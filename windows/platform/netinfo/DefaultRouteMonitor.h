// Keeps the internet connection profile current: the interface of the default route, re-read from the
// kernel whenever it reports a change of links, addresses or routes (netlink), on a thread of its own.
#pragma once

#include "foundation/Event.h"
#include "foundation/UniqueFd.h"
#include "netinfo/NetworkInformation.h"

#include <memory>
#include <mutex>
#include <thread>

namespace tervalo::netinfo {

// The default route's interface as the kernel sees it now, or null when there is no default route (or the
// kernel cannot be asked). Prefers IPv4, then the lowest metric.
std::shared_ptr<const winrt::Windows::Networking::Connectivity::ConnectionProfileData>
ReadDefaultRouteProfile();

class DefaultRouteMonitor {
public:
    // Subscribes before the first reading, so no change between the two is missed.
    DefaultRouteMonitor();
    ~DefaultRouteMonitor();
    DefaultRouteMonitor(const DefaultRouteMonitor&) = delete;
    DefaultRouteMonitor& operator=(const DefaultRouteMonitor&) = delete;

    // Any thread; takes a lock only for the copy of one pointer.
    std::shared_ptr<const winrt::Windows::Networking::Connectivity::ConnectionProfileData> Current() const;
    // Raised on the monitor's thread after each re-reading that changed the profile.
    winrt::event<winrt::Windows::Networking::Connectivity::NetworkStatusChangedEventHandler>&
    Changed() noexcept {
        return changed_;
    }

private:
    void run();
    void refresh();

    UniqueFd notifications_;
    UniqueFd stop_;
    mutable std::mutex mutex_;
    std::shared_ptr<const winrt::Windows::Networking::Connectivity::ConnectionProfileData> current_;
    winrt::event<winrt::Windows::Networking::Connectivity::NetworkStatusChangedEventHandler> changed_;
    std::thread thread_;
};

} // namespace tervalo::netinfo
