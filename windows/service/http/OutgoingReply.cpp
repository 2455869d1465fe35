// Non-blocking sends of a captured reply: send with MSG_MORE between segments, sendfile for files.
#include "http/OutgoingReply.h"

#include <algorithm>
#include <cerrno>
#include <sys/sendfile.h>
#include <sys/socket.h>

namespace tervalo::service {

namespace {

// One sendfile call sends at most this much, so that other connections get their turn.
constexpr std::uint64_t sendfileStep = 64ull << 20;

// Reads errno, so it must be called directly after the failed call, before anything else can
// change it. A full socket buffer is the only error that is worth another try later.
OutgoingReply::Progress afterError() {
    return errno == EAGAIN || errno == EWOULDBLOCK ? OutgoingReply::Progress::Blocked
                                                   : OutgoingReply::Progress::Failed;
}

} // namespace

// Joins the text to a preceding text, even one that is partly sent: with 40 of 100 bytes gone,
// offset is 40 and left is 60. Adding 20 bytes makes left 80, and offset plus left is again the
// text's size.
void OutgoingReply::addText(const char* data, std::size_t size) {
    if (!segments_.empty() && !segments_.back().file) {
        segments_.back().text.append(data, size);
        segments_.back().left += size;
        return;
    }
    Segment segment;
    segment.text.assign(data, size);
    segment.left = size;
    segments_.push_back(std::move(segment));
}

void OutgoingReply::addFile(const std::shared_ptr<const ReadOnlyFile>& file, std::uint64_t offset,
                            std::size_t size) {
    if (!segments_.empty()) {
        Segment& last = segments_.back();
        // Offset plus left is the position just after the stretch, however much of it has gone
        // out. The pointers are compared, so the same file opened twice stays two segments.
        if (last.file == file && last.offset + last.left == offset) {
            last.left += size;
            return;
        }
    }
    Segment segment;
    segment.file = file;
    segment.offset = offset;
    segment.left = size;
    segments_.push_back(std::move(segment));
}

const std::string& OutgoingReply::firstText() const {
    // An empty string that outlives the call, because the function returns a reference.
    static const std::string none;
    return segments_.empty() || segments_.front().file ? none : segments_.front().text;
}

// A segment leaves the queue only when its last byte is sent. After Blocked the front segment
// keeps its offset and left, so the next call goes on at the exact byte. The caller's count is
// added to, never reset.
OutgoingReply::Progress OutgoingReply::send(int socket, std::uint64_t& sent) {
    while (!segments_.empty()) {
        Segment& segment = segments_.front();
        // While another segment follows, MSG_MORE lets the kernel hold back a partly filled packet
        // and join the next bytes to it. The last segment goes without the flag, so the end of the
        // reply isn't delayed.
        bool more = segments_.size() > 1;
        if (segment.file) {
            Progress progress = sendFile(socket, segment, more, sent);
            if (progress != Progress::Done) {
                return progress;
            }
            segments_.pop_front();
            continue;
        }
        while (segment.left > 0) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE could end the whole process.
            ssize_t done = ::send(socket, segment.text.data() + segment.offset, segment.left,
                                  MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done < 0) {
                return afterError();
            }
            segment.offset += static_cast<std::uint64_t>(done);
            segment.left -= static_cast<std::uint64_t>(done);
            sent += static_cast<std::uint64_t>(done);
        }
        segments_.pop_front();
    }
    return Progress::Done;
}

OutgoingReply::Progress OutgoingReply::sendFile(int socket, Segment& segment, bool more,
                                                std::uint64_t& sent) {
    while (segment.left > 0) {
        if (!segment.copied) {
            // With a position of its own, sendfile leaves the descriptor's file position alone, so
            // replies that share one open file don't disturb each other.
            auto position = static_cast<off_t>(segment.offset);
            ssize_t done = ::sendfile(socket, segment.file->descriptor(), &position,
                                      static_cast<std::size_t>(std::min(segment.left, sendfileStep)));
            if (done > 0) {
                segment.offset += static_cast<std::uint64_t>(done);
                segment.left -= static_cast<std::uint64_t>(done);
                sent += static_cast<std::uint64_t>(done);
                continue;
            }
            if (done < 0 && errno == EINTR) {
                continue;
            }
            // These four errors lead to the buffered way below, as does a result of zero, the end
            // of the file. Other errors, a full socket among them, are reported to the caller.
            if (done < 0 && errno != EINVAL && errno != ENOSYS && errno != EIO && errno != EOVERFLOW) {
                return afterError();
            }
            // The file ended early (it shrank) or can't be sent this way: its bytes go through a buffer,
            // zero where they can't be read, so the reply keeps the length it announced.
            segment.copied = true;
        }
        char buffer[65536];
        auto count = static_cast<std::size_t>(std::min<std::uint64_t>(segment.left, sizeof buffer));
        // Bytes the socket did not take are not kept: if it takes 20000 of 65536, the next read
        // starts 20000 further on and fetches the rest again.
        segment.file->readAt(segment.offset, buffer, count);
        bool later = more || segment.left > count;
        ssize_t done = ::send(socket, buffer, count, MSG_NOSIGNAL | MSG_DONTWAIT | (later ? MSG_MORE : 0));
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done < 0) {
            return afterError();
        }
        segment.offset += static_cast<std::uint64_t>(done);
        segment.left -= static_cast<std::uint64_t>(done);
        sent += static_cast<std::uint64_t>(done);
    }
    return Progress::Done;
}

} // namespace tervalo::service
