// The network server requests (UDP broadcasts, port checks, the HTTP server): one handler per method
// name, looked up in a table, so that each reads and is tested on its own.
#pragma once

#include "appservice/AppServiceConnection.h"
#include "http/TCPServer.h"
#include "network/SocketUDP.h"

#include <functional>
#include <string_view>

namespace tervalo::service {

class NetworkServerRequests {
public:
    // One request and its reply. A handler whose reply waits for an outcome (the HTTP server's start)
    // sets heldBack and sends the reply through sendHeldReply, once.
    struct Call {
        const winrt::Windows::Foundation::Collections::ValueSet& message;
        winrt::Windows::Foundation::Collections::ValueSet& reply;
        std::function<void(bool)> sendHeldReply;
        bool heldBack = false;
        bool handedOver = false; // the held reply now belongs to the work that was started
    };

    NetworkServerRequests(SocketUDP& socketUDP, TCPServer& tcpServer)
        : socketUDP_(socketUDP), tcpServer_(tcpServer) {}

    // Fills the reply for METHOD_NAME; an unknown method answers success alone, a missing or mistyped
    // value answers success false. Never throws.
    void handle(Call& call) noexcept;

private:
    using Handler = void (NetworkServerRequests::*)(Call&);
    struct Entry {
        std::u16string_view method;
        Handler handler;
    };
    static const Entry* find(std::u16string_view method);
    static const Entry kHandlers[];

    void getSocketUDPIsRunning(Call& call);
    void getSocketUDPBroadcastAddresses(Call& call);
    void getSocketUDPNum(Call& call);
    void startUDPBroadcastSocket(Call& call);
    void closeSocketUDP(Call& call);
    void sendBroadcast(Call& call);
    void checkUDPPortAvailable(Call& call);
    void getTcpServerIsRunning(Call& call);
    void checkTCPPortAvailable(Call& call);
    void loadTCPServerVideoListInfo(Call& call);
    void loadTCPServerSubtitleFileFormats(Call& call);
    void startTCPServerWithIPAddress(Call& call);
    void closeTCPServer(Call& call);

    SocketUDP& socketUDP_;
    TCPServer& tcpServer_;
};

} // namespace tervalo::service
