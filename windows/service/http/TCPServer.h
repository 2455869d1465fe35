// The HTTP/1.1 video server of the service: serves the video list, posters, videos in byte ranges and
// subtitle files to devices of the local network, and starts and stops listening on request.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tervalo::service {

class ListeningServer;
class VideoListStore;

// Thread-safe: every operation may be called from any thread, several at once. Starts, stops and
// destruction are serialised. Route handlers run on the library's workers.
class TCPServer {
public:
    // Builds the route table and installs the handlers; not listening.
    TCPServer();
    // Stops listening and waits for the listening task, its workers and the start reporter: no
    // callback runs and no request is served once it returns.
    ~TCPServer();
    TCPServer(const TCPServer&) = delete;
    TCPServer& operator=(const TCPServer&) = delete;

    // Loads the video list file at a UTF-8 path. False when the file does not exist (the previous
    // list and path stay); true otherwise, also for a file that is not valid JSON. Never throws.
    [[nodiscard]] bool loadVideoListInfo(const std::string& path);
    // Replaces the subtitle extensions, entries as given (no case folding, with or without a dot).
    void setSubtitleFormats(std::vector<std::string> formats);
    // The library's running flag: true from the start of the accept loop until its workers have ended.
    [[nodiscard]] bool isRunning() const;
    // Stops a running server and waits for its listening task, then starts listening on ipAddress (a
    // numeric IPv4 or IPv6 address; names are not looked up) and port (1 to 65535) on a new task and
    // returns at once. onStarted is called exactly once, on a server
    // thread (never the caller's, never after destruction): false at once when binding fails, the
    // outcome of listening when it ends within 500 ms, else the running flag after 500 ms. It must
    // not start or stop this server. Throws std::system_error when no thread can be started; onStarted
    // is then never called.
    void startWithIPAddress(int port, std::function<void(bool)> onStarted, const std::string& ipAddress);
    // Closes the listening socket of the current start (waiting for its binding to be decided) and
    // answers whether the close succeeded; false when nothing is listening. The accept loop then ends
    // and the running flag drops. Open connections then serve no new request: idle ones close, and
    // replies under way go on to their end (for at most 10 s, or until the next stop) while a new start
    // may listen already. Does not wait for them.
    [[nodiscard]] bool stop();

private:
    struct Start;

    void registerHandlers();
    [[nodiscard]] bool stopLocked();
    void waitForListeningTask();

    std::shared_ptr<VideoListStore> store_; // videoListJson, videoListPath, subtitleFormats
    std::map<int, std::string> routes_;
    std::shared_ptr<ListeningServer> server_;

    std::mutex controlMutex_; // serialises starts, stops and destruction; guards the fields below
    std::shared_ptr<Start> current_;
    std::thread listeningTask_;
    std::thread reporter_;
};

} // namespace tervalo::service
