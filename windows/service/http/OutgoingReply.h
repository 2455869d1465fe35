// A reply as it waits to go out on a connection: texts, and stretches of files sent from the file itself
// (sendfile). Sent without blocking, as far as the socket takes it, so that a slow reader holds no thread.
#pragma once

#include "http/ReadOnlyFile.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace tervalo::service {

class OutgoingReply {
public:
    enum class Progress {
        Done,    // everything has gone out
        Blocked, // the socket takes no more for now: send again once it is writable
        Failed,  // the connection is broken
    };

    void addText(const char* data, std::size_t size);
    // Consecutive stretches of one file become one, so that one sendfile call can send them together.
    void addFile(const std::shared_ptr<const ReadOnlyFile>& file, std::uint64_t offset, std::size_t size);

    [[nodiscard]] bool empty() const { return segments_.empty(); }
    // The text written so far (the status line and header fields come first).
    [[nodiscard]] const std::string& firstText() const;

    // Sends on a non-blocking socket until done, blocked or failed. `sent` grows by the bytes that went.
    [[nodiscard]] Progress send(int socket, std::uint64_t& sent);
    void clear() { segments_.clear(); }

private:
    struct Segment {
        std::string text;
        std::shared_ptr<const ReadOnlyFile> file; // null for a text
        std::uint64_t offset = 0;                 // file: next byte to send; text: bytes of it sent
        std::uint64_t left = 0;                   // bytes still to send
        bool copied = false;                      // file bytes go through a buffer (the file shrank)
    };
    Progress sendFile(int socket, Segment& segment, bool more, std::uint64_t& sent);

    std::deque<Segment> segments_;
};

} // namespace tervalo::service
