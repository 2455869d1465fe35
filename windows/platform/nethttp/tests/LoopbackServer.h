// Test support: an HTTP server on 127.0.0.1 and an ephemeral port, configured by the test, with a gate
// that handlers wait on to stall; the gate opens and the server stops and joins on destruction.
#pragma once

#include <httplib.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace loopback {

class Gate {
public:
    void Open() {
        {
            std::scoped_lock lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Waits until opened, at most the given time (a stalled handler never outlives its test).
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

class Server {
public:
    Server() {
        server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
        // Stopping waits for idle keep-alive connections; a short wait keeps the tests short.
        server_.set_keep_alive_timeout(1);
    }
    ~Server() { Stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    httplib::Server& Routes() { return server_; }
    Gate& StallGate() { return gate_; }

    void Start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("cannot bind a loopback port");
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 2000 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void Stop() {
        gate_.Open();
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }
    int Port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    httplib::Server server_;
    Gate gate_;
    int port_ = 0;
    std::thread thread_;
};

// Bytes whose value tells their position, so that a lost or misplaced chunk shows.
inline std::string PatternBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + (i >> 13)) & 0xFF);
    }
    return bytes;
}

inline std::string Gzip(const std::string& data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Serves body in slices of sliceSize, the length announced.
inline void ServeSliced(httplib::Response& res, std::string body, size_t sliceSize,
                        const std::string& type = "application/octet-stream") {
    auto shared = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(shared->size(), type,
                             [shared, sliceSize](size_t offset, size_t length, httplib::DataSink& sink) {
                                 sink.write(shared->data() + offset, std::min(length, sliceSize));
                                 return true;
                             });
}

} // namespace loopback
