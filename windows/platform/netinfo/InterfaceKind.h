// Which kind of network an interface reaches: wireless LAN, mobile broadband or anything else.
#pragma once

#include "netinfo/NetworkInformation.h"

#include <string>

namespace tervalo::netinfo {

// sysfsNet is the folder of the kernel's interface entries (/sys/class/net). Its entry for the name
// counts only when it holds the same interface index, as a network namespace may see another's sysfs.
winrt::Windows::Networking::Connectivity::NetworkInterfaceKind
ClassifyInterface(const std::string& name, int interfaceIndex,
                  const std::string& sysfsNet = "/sys/class/net");

} // namespace tervalo::netinfo
