// The network server requests' table and handlers.
#include "control/NetworkServerRequests.h"

#include "control/MessageValues.h"
#include "network/PortChecks.h"
#include "text/TextConversions.h"

namespace tervalo::service {
namespace {

using winrt::hstring;

// Answers a network request by looking its method name up in a table and running the matching
// member function on the call. handle puts success true in the reply first, so a handler only adds
// values or overwrites that flag, and an exception turns it into false. The handlers share one UDP
// socket object and one TCP server object. Starting the TCP server is the special case: its answer
// goes out through sendHeldReply, with heldBack and handedOver recording who still owes it.
constexpr const char16_t* kSuccess = u"success";

std::vector<std::string> utf8List(const std::vector<hstring>& texts) {
    std::vector<std::string> list;
    list.reserve(texts.size());
    for (const auto& text : texts) {
        list.push_back(platformStringToUtf8(text));
    }
    return list;
}

void setSuccess(NetworkServerRequests::Call& call, bool success) {
    call.reply.Insert(kSuccess, winrt::box_value(success));
}

} // namespace

// Names are matched exactly, including case, and the first match wins. A handler without an entry
// here can't be reached by a request.
const NetworkServerRequests::Entry NetworkServerRequests::kHandlers[] = {
    {u"getSocketUDPIsRunning", &NetworkServerRequests::getSocketUDPIsRunning},
    {u"getSocketUDPBroadcastAddresses", &NetworkServerRequests::getSocketUDPBroadcastAddresses},
    {u"getSocketUDPNum", &NetworkServerRequests::getSocketUDPNum},
    {u"startUDPBroadcastSocket", &NetworkServerRequests::startUDPBroadcastSocket},
    {u"closeSocketUDP", &NetworkServerRequests::closeSocketUDP},
    {u"sendBroadcast", &NetworkServerRequests::sendBroadcast},
    {u"checkUDPPortAvailable", &NetworkServerRequests::checkUDPPortAvailable},
    {u"getTcpServerIsRunning", &NetworkServerRequests::getTcpServerIsRunning},
    {u"checkTCPPortAvailable", &NetworkServerRequests::checkTCPPortAvailable},
    {u"loadTCPServerVideoListInfo", &NetworkServerRequests::loadTCPServerVideoListInfo},
    {u"loadTCPServerSubtitleFileFormats", &NetworkServerRequests::loadTCPServerSubtitleFileFormats},
    {u"startTCPServerWithIPAddress", &NetworkServerRequests::startTCPServerWithIPAddress},
    {u"closeTCPServer", &NetworkServerRequests::closeTCPServer},
};

const NetworkServerRequests::Entry* NetworkServerRequests::find(std::u16string_view method) {
    for (const Entry& entry : kHandlers) {
        if (entry.method == method) {
            return &entry;
        }
    }
    return nullptr;
}

void NetworkServerRequests::handle(Call& call) noexcept {
    try {
        // Written before the name is read, so an unknown method leaves with success alone. Insert
        // replaces the value under an existing key, so a handler's later setSuccess wins.
        setSuccess(call, true);
        hstring method = readText(call.message, u"METHOD_NAME");
        if (const Entry* entry = find(method.str())) {
            (this->*entry->handler)(call);
        }
    } catch (...) {
        // The started work, or the empty-address path, has taken over the reply; answering here
        // would send a second one.
        if (call.handedOver) {
            return;
        }
        try {
            if (call.heldBack) {
                call.sendHeldReply(false);
            } else {
                // The dispatcher sends this reply after handle returns, so changing the flag is
                // enough. Values inserted before the failure stay in it.
                setSuccess(call, false);
            }
        } catch (...) {
            // Nothing left to answer with; the deferral still ends the request.
        }
    }
}

void NetworkServerRequests::getSocketUDPIsRunning(Call& call) {
    call.reply.Insert(u"socketUDPRunning", winrt::box_value(socketUDP_.running()));
}

void NetworkServerRequests::getSocketUDPBroadcastAddresses(Call& call) {
    winrt::com_array_hstring addresses;
    for (const auto& address : socketUDP_.getBroadcastAddresses()) {
        addresses.push_back(widenToPlatformString(address));
    }
    // With no addresses the key is left out altogether, so the receiver must read its absence as
    // an empty list.
    if (!addresses.empty()) {
        call.reply.Insert(u"broadcastAddresses", winrt::box_value(addresses));
    }
}

void NetworkServerRequests::getSocketUDPNum(Call& call) {
    call.reply.Insert(u"socketUDPNum", winrt::box_value<std::int32_t>(socketUDP_.wsaResult()));
}

void NetworkServerRequests::startUDPBroadcastSocket(Call& call) {
    std::int32_t port = readInt(call.message, u"port");
    setSuccess(call, socketUDP_.startBroadcastSocket(port));
    // Runs whether or not the start worked, so one reply carries both the outcome and the socket
    // object's wsaResult.
    getSocketUDPNum(call);
}

// The number is read and discarded, as there is only one socket object to close. If reading it
// throws, the socket is left as it was.
void NetworkServerRequests::closeSocketUDP(Call& call) {
    (void)readInt(call.message, u"socketUDPNum");
    setSuccess(call, socketUDP_.closeSocket());
}

void NetworkServerRequests::sendBroadcast(Call& call) {
    std::string text = platformStringToUtf8(readText(call.message, u"message"));
    auto addresses = utf8List(readTextArray(call.message, u"broadcastAddresses"));
    setSuccess(call, socketUDP_.sendBroadcast(addresses, text));
}

void NetworkServerRequests::checkUDPPortAvailable(Call& call) {
    setSuccess(call, isUdpPortFree(readInt(call.message, u"port")));
}

void NetworkServerRequests::getTcpServerIsRunning(Call& call) {
    call.reply.Insert(u"tcpServerIsRunning", winrt::box_value(tcpServer_.isRunning()));
}

void NetworkServerRequests::checkTCPPortAvailable(Call& call) {
    setSuccess(call, isTcpPortFree(readInt(call.message, u"port")));
}

void NetworkServerRequests::loadTCPServerVideoListInfo(Call& call) {
    std::string path = platformStringToUtf8(readPathText(call.message, u"videoListInfoFilePath"));
    setSuccess(call, tcpServer_.loadVideoListInfo(path));
}

void NetworkServerRequests::loadTCPServerSubtitleFileFormats(Call& call) {
    tcpServer_.setSubtitleFormats(utf8List(readTextArray(call.message, u"formats")));
    setSuccess(call, true);
}

void NetworkServerRequests::startTCPServerWithIPAddress(Call& call) {
    // Held back before the values are read: a bad value is answered through the held reply too.
    call.heldBack = true;
    hstring address = readText(call.message, u"ipAddress");
    std::int32_t port = readInt(call.message, u"port");
    if (address.empty()) {
        // The answer goes out at once, and handedOver then stops handle from sending another.
        call.sendHeldReply(false);
        call.handedOver = true;
        return;
    }
    tcpServer_.startWithIPAddress(port, call.sendHeldReply, platformStringToUtf8(address));
    // Set only after the call returns: if the start throws, handle still answers false. The start
    // must therefore not both report and throw.
    call.handedOver = true;
}

void NetworkServerRequests::closeTCPServer(Call& call) {
    // A server that isn't running answers false without stop being called.
    setSuccess(call, tcpServer_.isRunning() && tcpServer_.stop());
}

} // namespace tervalo::service
