// Video list files, sparse files, the in-process server and raw HTTP exchanges for the tests.
#include "testing/HttpTestSupport.h"

#include <cstdio>
#include <fstream>
#include <memory>

namespace tervalo::service::testing {

std::string patternBytes(std::size_t size, std::uint64_t start) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        std::uint64_t position = start + i;
        // The value depends on the absolute position, so patternBytes(n, s) equals the n bytes at
        // s of a longer pattern. The product alone would repeat every 256 bytes; the shifted term
        // adds one for each 8192, so position 0 gives 0 but position 8192 gives 1.
        bytes[i] = static_cast<char>((position * 131 + (position >> 13)) & 0xFF);
    }
    return bytes;
}

void makeSparseFile(const fs::path& path, std::uint64_t size,
                    const std::vector<std::pair<std::uint64_t, std::string>>& marks) {
    fs::create_directories(path.parent_path());
    { std::ofstream(path, std::ios::binary | std::ios::trunc); }
    // The file has to exist before it can be resized, which is why an empty one is created first.
    // Growing it leaves a hole that reads as zeros.
    fs::resize_file(path, size);
    // Opened for reading as well as writing, because a stream opened for output alone would cut
    // the file back to nothing.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& [offset, bytes] : marks) {
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string videoListText(const std::vector<ListItem>& items) {
    std::string text =
        "{\r\n  \"number\": " + jsonString(std::to_string(items.size())) + ",\r\n  \"items\": [";
    // An empty list closes its bracket on the same line, without the line break that precedes
    // items.
    if (items.empty()) {
        return text + "]\r\n}";
    }
    text += "\r\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ListItem& item = items[i];
        // A vector of pairs keeps the keys in the order written here. The index counts from 0,
        // while "number" above is the count of items.
        const std::vector<std::pair<std::string, std::string>> members = {
            {"index", std::to_string(i)},
            {"length", "60"},
            {"poster", "poster"},
            {"posterpath", item.posterpath},
            {"posterpathreal", item.posterpathreal},
            {"size", "1000"},
            {"video", "video"},
            {"videopath", item.videopath},
            {"videopathreal", item.videopathreal},
        };
        text += "    {\r\n";
        for (std::size_t m = 0; m < members.size(); ++m) {
            // JSON allows no comma after the last member, so the last one gets only the line end;
            // the items below follow the same rule.
            text += "      " + jsonString(members[m].first) + ": " + jsonString(members[m].second) +
                    (m + 1 < members.size() ? ",\r\n" : "\r\n");
        }
        text += std::string("    }") + (i + 1 < items.size() ? ",\r\n" : "\r\n");
    }
    return text + "  ]\r\n}";
}

fs::path writeVideoList(const fs::path& path, const std::vector<ListItem>& items) {
    writeFile(path, videoListText(items));
    return path;
}

std::optional<bool> startAndWait(TCPServer& server, int port, const std::string& address,
                                 std::chrono::seconds patience) {
    // The callback shares ownership of the promise. If the wait runs out and this function
    // returns, a late report still finds a live promise instead of a dead stack variable.
    auto report = std::make_shared<std::promise<bool>>();
    auto reported = report->get_future();
    server.startWithIPAddress(
        port, [report](bool ok) { report->set_value(ok); }, address);
    // No value means no report within the patience, which is different from a report of false.
    if (reported.wait_for(patience) != std::future_status::ready) {
        return std::nullopt;
    }
    return reported.get();
}

RawReply rawExchange(int port, const std::string& request, bool headRequest) {
    RawConnection connection(port);
    if (!connection.send(request)) {
        return {};
    }
    return connection.read(headRequest);
}

RawReply rawGet(int port, const std::string& path, const std::vector<std::string>& headers) {
    // Callers pass header lines without line ends. Each gets its CR LF below, and one more after
    // the last forms the empty line that ends the head.
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& header : headers) {
        request += header + "\r\n";
    }
    return rawExchange(port, request + "\r\n");
}

RawReply RawConnection::read(bool headRequest) {
    RawReply reply;
    std::size_t headerEnd;
    // pending_ may already hold the start of this reply from an earlier read, so it is searched
    // before anything is received. If the connection ends before a whole head came, the reply
    // keeps status 0.
    while ((headerEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) {
            return reply;
        }
    }
    std::string head = pending_.substr(0, headerEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    // In "HTTP/1.1 200 OK" the code starts at offset 9 and ends at 12. A line that stops right
    // after the digits has 12 characters and gives 0.
    reply.status = statusLine.size() > 12 ? std::atoi(statusLine.c_str() + 9) : 0;
    std::size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (position < head.size()) {
        std::size_t next = head.find("\r\n", position);
        std::string line =
            head.substr(position, next == std::string::npos ? std::string::npos : next - position);
        std::size_t colon = line.find(':');
        // Lines without a colon are skipped. Repeated names stay separate entries, so
        // headerCount() can count them.
        if (colon != std::string::npos) {
            std::size_t valueStart = line.find_first_not_of(' ', colon + 1);
            reply.headers.emplace_back(line.substr(0, colon),
                                       valueStart == std::string::npos ? "" : line.substr(valueStart));
        }
        position = next == std::string::npos ? head.size() : next + 2;
    }
    pending_.erase(0, headerEnd + 4);
    std::optional<std::uint64_t> length;
    if (auto value = reply.header("Content-Length")) {
        length = std::stoull(*value);
    }
    // Overrides any Content-Length, since a HEAD reply names the length of a body that never
    // follows; waiting for it would stall.
    if (headRequest) {
        length = 0;
    }
    // Without a length the body runs until fill() fails. With one, an early close leaves a shorter
    // body, so callers can see it was cut.
    while (!length || pending_.size() < *length) {
        if (!fill()) {
            break;
        }
    }
    std::size_t take = length ? std::min<std::size_t>(*length, pending_.size()) : pending_.size();
    reply.body = pending_.substr(0, take);
    // Only this reply's bytes are removed. Anything after them belongs to the next reply on the
    // connection and waits in pending_.
    pending_.erase(0, take);
    reply.raw = head + "\r\n\r\n" + reply.body;
    return reply;
}

bool RawConnection::fill() {
    char buffer[65536];
    ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
    // Zero means the server closed the connection. A negative result is an error, which includes
    // the ten-second receive timeout set in the constructor.
    if (got <= 0) {
        return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

} // namespace tervalo::service::testing
