// Fuzz target for request paths and Range headers: each input becomes one GET or HEAD request that
// runs through the HTTP library and the server's hooks and routes in memory. Checks that every reply
// is one the server may give, that its byte ranges lie within the file, that failures carry only the
// error page, and that no byte of a file outside the list ever goes out.
#include "http/HttpHooks.h"
#include "http/RouteTable.h"
#include "http/VideoListStore.h"

#include <httplib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tervalo::service;

namespace {

namespace fs = std::filesystem;

// Written into three files that the list does not name and searched for in each reply. Its
// capitals can't occur in the video, which holds lowercase letters only, so a hit always means a
// leak.
const std::string secret = "SECRET-OUTSIDE-THE-LIST";

// Takes the place of a socket: the library reads the request from input_ and its whole reply
// collects in output.
class MemoryStream : public httplib::Stream {
public:
    explicit MemoryStream(std::string input) : input_(std::move(input)) {}
    bool is_readable() const override { return position_ < input_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* data, size_t size) override {
        // At the end of the input this leaves 0, and a read of 0 bytes tells the library that the
        // peer has closed.
        size = std::min(size, input_.size() - position_);
        std::copy_n(input_.data() + position_, size, data);
        position_ += size;
        return static_cast<ssize_t>(size);
    }
    ssize_t write(const char* data, size_t size) override {
        output.append(data, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 8080;
    }
    socket_t socket() const override { return 0; }

    std::string output;

private:
    std::string input_;
    std::size_t position_ = 0;
};

// Derives from the library's server because the listening socket and process_request are protected
// there.
class MemoryServer : public httplib::Server {
public:
    MemoryServer() {
        // Any listening socket but none: content providers only run while the server is not stopping.
        svr_sock_ = 1 << 20;
    }
    std::string handle(const std::string& request) {
        MemoryStream stream(request);
        bool closed = false;
        // The true marks this as the connection's last request, so one call makes one whole reply.
        // The result is dropped because the checks judge the bytes written.
        process_request(stream, true, closed, nullptr);
        return stream.output;
    }
};

// Builds the files, the list and the server once; the inputs that follow share them.
struct Fixture {
    Fixture() {
        // The process id keeps fuzzers that run side by side out of each other's folders.
        folder = fs::temp_directory_path() / ("tervalo-http-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(folder / "v" / "sub");
        std::string video(20000, '\0');
        for (std::size_t i = 0; i < video.size(); ++i) {
            video[i] = static_cast<char>('a' + i % 26);
        }
        // Each temporary stream closes at the end of its statement, so the files, list.json
        // included, are complete before the store loads the list.
        std::ofstream(folder / "v" / "1.mp4", std::ios::binary) << video;
        std::ofstream(folder / "v" / "a.srt", std::ios::binary) << "subtitle";
        // Three near misses: a file beside the video with an extension that is not set, a subtitle
        // one folder below it, and one a folder above.
        std::ofstream(folder / "v" / "private.txt", std::ios::binary) << secret;
        std::ofstream(folder / "v" / "sub" / "b.srt", std::ios::binary) << secret;
        std::ofstream(folder / "secret.srt", std::ios::binary) << secret;
        std::ofstream(folder / "list.json", std::ios::binary)
            << "{\"number\": \"1\", \"items\": [{\"posterpath\": \"1.jpg\", \"posterpathreal\": \"" +
                   (folder / "v" / "a.srt").string() + "\", \"videopath\": \"1.mp4\", \"videopathreal\": \"" +
                   (folder / "v" / "1.mp4").string() + "\"}]}";
        auto store = std::make_shared<VideoListStore>();
        (void)store->load((folder / "list.json").string());
        store->setSubtitleFormats({"srt", "ass"});
        installHandlers(server, routeTable(), store);
    }
    ~Fixture() {
        // The error_code overload keeps a failed removal from throwing out of the destructor. A
        // trap ends the process before this runs and leaves the folder behind.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
    MemoryServer server;
};

// Traps instead of using assert, so the checks also hold in builds with NDEBUG, and the crash
// makes the fuzzer keep the input.
void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

std::string headerValue(const std::string& head, const std::string& name) {
    // The leading line break stops "Range" from matching inside "Content-Range". It also means
    // that head must start with the status line and keep the line break after its last field.
    std::string key = "\r\n" + name + ": ";
    auto at = head.find(key);
    if (at == std::string::npos) {
        return {};
    }
    auto start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

// "bytes a-b/n" with a <= b < n; answers b - a + 1, or 0 when the value is malformed.
std::uint64_t checkedRange(const std::string& value) {
    unsigned long long first = 0, last = 0, total = 0;
    char tail = 0;
    // The extra %c catches trailing text: "bytes 0-99/20000" converts three values and gives 100,
    // while one more character makes it four and so malformed.
    if (std::sscanf(value.c_str(), "bytes %llu-%llu/%llu%c", &first, &last, &total, &tail) != 3) {
        return 0;
    }
    // A well-formed range outside the file traps here rather than answering 0. Passing also means
    // that the sum below can't wrap.
    check(first <= last && last < total);
    return last - first + 1;
}

// Keeps what the fuzzer wrote within one request line or header line.
std::string oneLine(const std::string& text, bool inPath) {
    std::string out;
    for (char c : text) {
        // A line break would start a new header line, a space would end the path and a question
        // mark would start a query. In a path the replacement decodes to a space.
        if (c == '\r' || c == '\n' || (inPath && (c == ' ' || c == '?'))) {
            out += "%20";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    if (size == 0) {
        return 0;
    }
    // Input layout: the lowest bit of the first byte picks HEAD or GET, the text up to the first
    // newline is the path, and the rest is the Range value.
    bool head = (data[0] & 1) != 0;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    auto split = input.find('\n');
    std::string path = oneLine(input.substr(0, split), true);
    std::string range = split == std::string::npos ? std::string() : oneLine(input.substr(split + 1), false);

    std::string request = std::string(head ? "HEAD " : "GET ") + "/" + path + " HTTP/1.1\r\nHost: x\r\n";
    if (!range.empty()) {
        request += "Range: " + range + "\r\n";
    }
    std::string reply = fixture.server.handle(request + "\r\n");

    auto headEnd = reply.find("\r\n\r\n");
    // Must come before the slicing below, which relies on headEnd and on the nine characters
    // before the status.
    check(reply.rfind("HTTP/1.1 ", 0) == 0 && headEnd != std::string::npos);
    int status = std::atoi(reply.c_str() + 9);
    std::string headers = reply.substr(0, headEnd + 2);
    std::string body = reply.substr(headEnd + 4);
    check(status == 200 || status == 206 || status == 400 || status == 404 || status == 414 ||
          status == 416 || status == 501);
    check(reply.find(secret) == std::string::npos);
    std::string length = headerValue(headers, "Content-Length");
    if (!head) {
        // A missing Content-Length fails too, since it reads as empty. HEAD is left out because
        // its length describes a body that is not sent.
        check(length == std::to_string(body.size()));
    }
    if (status >= 400) {
        check(head || body == errorPage(status));
        std::string contentRange = headerValue(headers, "Content-Range");
        check(contentRange.empty() || contentRange.rfind("bytes */", 0) == 0);
        return 0;
    }
    if (status == 206) {
        std::string contentRange = headerValue(headers, "Content-Range");
        if (!contentRange.empty()) {
            check(std::to_string(checkedRange(contentRange)) == length);
        } else {
            // Several ranges: every part's range lies within the file.
            check(headerValue(headers, "Content-Type").rfind("multipart/byteranges; boundary=", 0) == 0);
            // The video's lowercase filling can't be mistaken for a part header. A HEAD reply has
            // no body, so the loop does not run for it.
            for (auto at = body.find("Content-Range: "); at != std::string::npos;
                 at = body.find("Content-Range: ", at + 1)) {
                auto end = body.find("\r\n", at);
                // 15 is the length of "Content-Range: ". A malformed value answers 0 and fails as
                // well.
                check(checkedRange(body.substr(at + 15, end - at - 15)) > 0);
            }
        }
    }
    return 0;
}
