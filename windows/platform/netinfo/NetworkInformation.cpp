// The process-wide profile behind NetworkInformation.
#include "netinfo/NetworkInformation.h"
#include "netinfo/DefaultRouteMonitor.h"

namespace winrt::Windows::Networking::Connectivity {

ConnectionProfile NetworkInformation::GetInternetConnectionProfile() {
    static tervalo::netinfo::DefaultRouteMonitor monitor;
    return ConnectionProfile(monitor.Current());
}

} // namespace winrt::Windows::Networking::Connectivity
