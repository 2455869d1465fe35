// The process-wide profile behind NetworkInformation.
#include "netinfo/NetworkInformation.h"
#include "netinfo/DefaultRouteMonitor.h"

namespace winrt::Windows::Networking::Connectivity {

namespace {

// Forwards the static calls to one shared monitor. Whichever call comes first, a query or a
// subscription, constructs it and waits for its first reading; initialization of the static is
// thread-safe, so concurrent first callers share one instance.
tervalo::netinfo::DefaultRouteMonitor& monitor() {
    static tervalo::netinfo::DefaultRouteMonitor instance;
    return instance;
}

} // namespace

ConnectionProfile NetworkInformation::GetInternetConnectionProfile() {
    return ConnectionProfile(monitor().Current());
}

event_token NetworkInformation::NetworkStatusChanged(NetworkStatusChangedEventHandler handler) {
    return monitor().Changed().add(std::move(handler));
}

void NetworkInformation::NetworkStatusChanged(event_token token) {
    monitor().Changed().remove(token);
}

} // namespace winrt::Windows::Networking::Connectivity
