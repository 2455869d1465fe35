// Windows network information, as the download watch polls it: the internet connection profile (the
// interface of the default route) and whether it is a wireless LAN or mobile broadband connection.
#pragma once

#include "foundation/Event.h"
#include "foundation/Inspectable.h"
#include "foundation/hstring.h"

#include <functional>
#include <memory>

namespace winrt::Windows::Networking::Connectivity {

enum class NetworkInterfaceKind { Other, WirelessLan, WirelessWan };

struct ConnectionProfileData {
    int InterfaceIndex = 0;
    hstring Name;
    NetworkInterfaceKind Kind = NetworkInterfaceKind::Other;
};

// A snapshot of one connection; a null profile (false) stands for "no internet connection".
class ConnectionProfile {
public:
    ConnectionProfile() = default;
    explicit ConnectionProfile(std::shared_ptr<const ConnectionProfileData> data) : data_(std::move(data)) {}

    explicit operator bool() const noexcept { return data_ != nullptr; }
    hstring ProfileName() const { return data_ ? data_->Name : hstring(); }
    bool IsWlanConnectionProfile() const noexcept {
        return data_ && data_->Kind == NetworkInterfaceKind::WirelessLan;
    }
    bool IsWwanConnectionProfile() const noexcept {
        return data_ && data_->Kind == NetworkInterfaceKind::WirelessWan;
    }

private:
    std::shared_ptr<const ConnectionProfileData> data_;
};

// Called on the watch's own thread after the internet connection profile may have changed.
using NetworkStatusChangedEventHandler = std::function<void(const Windows::Foundation::IInspectable& sender)>;

class NetworkInformation {
public:
    // Cheap enough to call every millisecond: it reads a profile kept current by the kernel's link and
    // route notifications. The first call starts that watch and blocks until the first answer is known.
    static ConnectionProfile GetInternetConnectionProfile();

    // A handler may still run once, on another thread, while it is being revoked.
    static event_token NetworkStatusChanged(NetworkStatusChangedEventHandler handler);
    static void NetworkStatusChanged(event_token token);
};

} // namespace winrt::Windows::Networking::Connectivity
