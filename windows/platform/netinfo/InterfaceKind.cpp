// Interface kind from the wireless ioctl (asked in the caller's own network namespace) and from sysfs.
#include "netinfo/InterfaceKind.h"

#include "foundation/UniqueFd.h"

#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tervalo::netinfo {

using winrt::Windows::Networking::Connectivity::NetworkInterfaceKind;

namespace {

// Sorts an interface into wireless LAN, mobile broadband or other. The wireless ioctl is asked
// first and needs only the name; a success settles the matter. Otherwise the sysfs entry decides,
// once its index matches: the uevent text first, then the presence of wireless folders.
bool answersWirelessIoctl(const std::string& name) {
    if (name.size() >= IFNAMSIZ) {
        return false;
    }
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return false;
    }
    iwreq request{};
    // The request is zeroed and the name at most 15 characters, so a terminator remains.
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    return ::ioctl(fd.get(), SIOCGIWNAME, &request) == 0;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

NetworkInterfaceKind ClassifyInterface(const std::string& name, int interfaceIndex,
                                       const std::string& sysfsNet) {
    if (answersWirelessIoctl(name)) {
        return NetworkInterfaceKind::WirelessLan;
    }
    // A name that climbs out of the folder is not an interface.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return NetworkInterfaceKind::Other;
    }
    std::filesystem::path entry = std::filesystem::path(sysfsNet) / name;
    std::string index = readFile(entry / "ifindex");
    // A missing file reads as empty text, so an unknown interface ends here. For "7\n", atoi stops
    // at the newline and gives 7.
    if (index.empty() || std::atoi(index.c_str()) != interfaceIndex) {
        return NetworkInterfaceKind::Other;
    }
    // The newline put in front lets DEVTYPE match on the first line too, while still matching
    // whole lines only.
    std::string uevent = "\n" + readFile(entry / "uevent");
    if (uevent.find("\nDEVTYPE=wwan\n") != std::string::npos) {
        return NetworkInterfaceKind::WirelessWan;
    }
    std::error_code error;
    if (uevent.find("\nDEVTYPE=wlan\n") != std::string::npos ||
        std::filesystem::exists(entry / "wireless", error) ||
        std::filesystem::exists(entry / "phy80211", error)) {
        return NetworkInterfaceKind::WirelessLan;
    }
    return NetworkInterfaceKind::Other;
}

} // namespace tervalo::netinfo
