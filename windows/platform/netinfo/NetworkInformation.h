// Windows network information, as the download watch polls it: the internet connection profile (the
// interface of the default route) and whether it is a wireless LAN or mobile broadband connection.
#pragma once

#include "foundation/hstring.h"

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

class NetworkInformation {
public:
    // Cheap enough to call every millisecond: it reads a profile kept current by the kernel's link and
    // route notifications. The first call starts that watch and blocks until the first answer is known.
    static ConnectionProfile GetInternetConnectionProfile();
};

} // namespace winrt::Windows::Networking::Connectivity
