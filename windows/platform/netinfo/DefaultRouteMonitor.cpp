// Netlink route and link queries, and the notification loop that re-reads them on every change.
#include "netinfo/DefaultRouteMonitor.h"

#include "foundation/ThreadEntry.h"
#include "netinfo/InterfaceKind.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tervalo::netinfo {

using winrt::Windows::Networking::Connectivity::ConnectionProfileData;

namespace {

// Works out which interface carries the default route and keeps that answer current. A reading
// opens its own netlink socket, dumps the routes to choose one, then asks for that interface's
// name on the same socket and classifies it. The monitor holds a second, subscribed socket whose
// messages are drained unparsed and only trigger a new reading on its thread. The mutex guards the
// pointer to the current profile, which is replaced whole, so readers keep the snapshot they took.
constexpr size_t kReceiveSize = 32768;

// groups is a bitmask of the multicast groups to subscribe to; 0 leaves a plain request socket. An
// empty UniqueFd stands for failure of either call.
UniqueFd openRoute(std::uint32_t groups) {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd) {
        return fd;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return UniqueFd();
    }
    return fd;
}

// Sends one request and hands every answer message to visit until the dump (or the single answer) ends.
template <typename Request, typename Visit> bool ask(int fd, Request& request, Visit visit) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        return false;
    }
    std::vector<char> buffer(kReceiveSize);
    // A dump may span several datagrams and ends with NLMSG_DONE; a single answer has no such end
    // mark, so the loop returns after the first message visited.
    const bool dump = (request.header.nlmsg_flags & NLM_F_DUMP) != 0;
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        auto remaining = static_cast<unsigned>(n);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            // Answers carry the sequence number of their request: the route dump uses 1 and the
            // link query 2, so leftovers of an earlier answer on the socket are passed over.
            if (message->nlmsg_seq != request.header.nlmsg_seq) {
                continue;
            }
            if (message->nlmsg_type == NLMSG_DONE) {
                return true;
            }
            if (message->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
                // An error code of 0 is an acknowledgement, not a failure.
                return error->error == 0;
            }
            visit(message);
            if (!dump) {
                return true;
            }
        }
    }
}

struct DefaultRoute {
    int family = AF_UNSPEC;
    int interfaceIndex = 0;
    std::uint32_t metric = std::numeric_limits<std::uint32_t>::max();
};

// Family outranks metric: an IPv4 route with metric 600 beats an IPv6 one with metric 100. Within
// a family the comparison is strict, so of two equal metrics the first one listed stays.
bool better(const DefaultRoute& candidate, const std::optional<DefaultRoute>& chosen) {
    if (!chosen) {
        return true;
    }
    if (candidate.family != chosen->family) {
        return candidate.family == AF_INET;
    }
    return candidate.metric < chosen->metric;
}

std::optional<DefaultRoute> readDefaultRoute(int fd) {
    struct {
        nlmsghdr header;
        rtmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.rtm_family = AF_UNSPEC;

    std::optional<DefaultRoute> chosen;
    ask(fd, request, [&](nlmsghdr* message) {
        if (message->nlmsg_type != RTM_NEWROUTE) {
            return;
        }
        auto* route = static_cast<rtmsg*>(NLMSG_DATA(message));
        // A destination prefix length of 0 is what makes a route a default route. Blackhole and
        // unreachable defaults are not unicast, and a route whose link is flagged down leads
        // nowhere either.
        if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST ||
            (route->rtm_family != AF_INET && route->rtm_family != AF_INET6) ||
            (route->rtm_flags & RTNH_F_LINKDOWN) != 0) {
            return;
        }
        DefaultRoute candidate;
        candidate.family = route->rtm_family;
        // The header's table field has 8 bits; an RTA_TABLE attribute carries the full number and
        // replaces it below.
        std::uint32_t table = route->rtm_table;
        int length = static_cast<int>(RTM_PAYLOAD(message));
        for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, length);
             attribute = RTA_NEXT(attribute, length)) {
            if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
                std::memcpy(&candidate.interfaceIndex, RTA_DATA(attribute), sizeof(std::uint32_t));
            } else if (attribute->rta_type == RTA_PRIORITY &&
                       RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
                std::memcpy(&candidate.metric, RTA_DATA(attribute), sizeof(std::uint32_t));
            } else if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
                std::memcpy(&table, RTA_DATA(attribute), sizeof(std::uint32_t));
            } else if (attribute->rta_type == RTA_MULTIPATH && candidate.interfaceIndex == 0 &&
                       RTA_PAYLOAD(attribute) >= sizeof(rtnexthop)) {
                // A multipath route: its first next hop stands for it.
                const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
                candidate.interfaceIndex = hop->rtnh_ifindex;
            }
        }
        // Decided only after the loop, when every attribute has been read. Routes from other
        // tables are dropped, as are those that named no interface (index still 0).
        if (table == RT_TABLE_MAIN && candidate.interfaceIndex > 0 && better(candidate, chosen)) {
            chosen = candidate;
        }
    });
    return chosen;
}

std::optional<std::string> readInterfaceName(int fd, int interfaceIndex) {
    struct {
        nlmsghdr header;
        ifinfomsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 2;
    request.body.ifi_family = AF_UNSPEC;
    request.body.ifi_index = interfaceIndex;

    std::optional<std::string> name;
    ask(fd, request, [&](nlmsghdr* message) {
        if (message->nlmsg_type != RTM_NEWLINK) {
            return;
        }
        auto* link = static_cast<ifinfomsg*>(NLMSG_DATA(message));
        // An interface that is not up leaves name empty, which makes the whole profile null.
        if ((link->ifi_flags & IFF_UP) == 0) {
            return;
        }
        int length = static_cast<int>(IFLA_PAYLOAD(message));
        for (auto* attribute = IFLA_RTA(link); RTA_OK(attribute, length);
             attribute = RTA_NEXT(attribute, length)) {
            if (attribute->rta_type == IFLA_IFNAME) {
                const char* text = static_cast<const char*>(RTA_DATA(attribute));
                // The payload length bounds the scan, so the name ends at its terminator or at the
                // end of the attribute, whichever comes first.
                name = std::string(text, ::strnlen(text, RTA_PAYLOAD(attribute)));
            }
        }
    });
    return name;
}

} // namespace

std::shared_ptr<const ConnectionProfileData> ReadDefaultRouteProfile() {
    UniqueFd fd = openRoute(0);
    if (!fd) {
        return nullptr;
    }
    std::optional<DefaultRoute> route = readDefaultRoute(fd.get());
    if (!route) {
        return nullptr;
    }
    std::optional<std::string> name = readInterfaceName(fd.get(), route->interfaceIndex);
    if (!name) {
        return nullptr;
    }
    auto data = std::make_shared<ConnectionProfileData>();
    data->InterfaceIndex = route->interfaceIndex;
    data->Name = winrt::to_hstring(*name);
    data->Kind = ClassifyInterface(*name, route->interfaceIndex);
    return data;
}

// If either descriptor is missing, no thread starts and Current keeps returning the first reading.
DefaultRouteMonitor::DefaultRouteMonitor()
    : notifications_(openRoute(RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR |
                               RTMGRP_IPV6_IFADDR)),
      stop_(::eventfd(0, EFD_CLOEXEC)) {
    current_ = ReadDefaultRouteProfile();
    if (notifications_ && stop_) {
        thread_ = std::thread([this] { tervalo::RunGuarded("default route monitor", [this] { run(); }); });
    }
}

DefaultRouteMonitor::~DefaultRouteMonitor() {
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        // Makes stop_ readable, which ends the poll that otherwise waits without limit. The join
        // must come before the members are destroyed, as run uses both descriptors and refresh the
        // mutex, profile and event.
        [[maybe_unused]] ssize_t written = ::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
}

std::shared_ptr<const ConnectionProfileData> DefaultRouteMonitor::Current() const {
    std::scoped_lock lock(mutex_);
    return current_;
}

namespace {

// Compares by value, since each reading builds a new object; two nulls are equal, a null and a
// profile are not.
bool sameProfile(const std::shared_ptr<const ConnectionProfileData>& a,
                 const std::shared_ptr<const ConnectionProfileData>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return a->InterfaceIndex == b->InterfaceIndex && a->Name == b->Name && a->Kind == b->Kind;
}

} // namespace

void DefaultRouteMonitor::refresh() {
    // Read outside the lock, so that Current does not wait for the kernel queries.
    auto fresh = ReadDefaultRouteProfile();
    bool changed = false;
    {
        std::scoped_lock lock(mutex_);
        changed = !sameProfile(current_, fresh);
        current_ = std::move(fresh);
    }
    // Raised after the lock is released, so a handler may call Current, which takes the same
    // non-recursive mutex, and finds the new profile there.
    if (changed) {
        changed_(winrt::Windows::Foundation::IInspectable());
    }
}

void DefaultRouteMonitor::run() {
    std::vector<char> buffer(kReceiveSize);
    pollfd waiters[2] = {{notifications_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(waiters, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((waiters[1].revents & POLLIN) != 0) {
            return;
        }
        // One re-read covers every message waiting; an overrun (ENOBUFS) lost some, which a re-read covers.
        bool changed = false;
        // Empties the socket before the single refresh: three queued messages cost one re-reading,
        // not three. MSG_DONTWAIT ends the loop once nothing is left, where a blocking recv would
        // hold up the thread and miss the stop signal.
        for (;;) {
            ssize_t n = ::recv(notifications_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0 || (n < 0 && errno == ENOBUFS)) {
                changed = true;
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        if (changed) {
            refresh();
        }
    }
}

} // namespace tervalo::netinfo
