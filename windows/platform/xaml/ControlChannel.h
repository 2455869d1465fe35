// The desktop's control channel: JSON lines read from a stream descriptor on a thread of its own, each
// handed to onMessage; replies are written back as JSON lines. The format is in docs/window-control.md.
#pragma once

#include "foundation/UniqueFd.h"

#include <functional>
#include <json/json.h>
#include <mutex>
#include <string>
#include <thread>

namespace tervalo::xaml {

class ControlChannel {
public:
    using MessageHandler = std::function<void(const Json::Value& message)>;
    using EndHandler = std::function<void()>;

    // Takes the descriptor (0, standard input, is read but left open; its replies go to standard output).
    // onMessage gets each line that is a JSON object; any other line is answered with an error reply.
    // onEnd runs once when the peer ends the stream (not when the channel is destroyed).
    ControlChannel(int fd, MessageHandler onMessage, EndHandler onEnd);
    // Stops reading and joins the reader.
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // Safe from any thread; a peer that has gone away loses the line.
    void Reply(const Json::Value& line);
    void ReplyError(const std::string& message);

private:
    void readLoop();
    void handleLine(const std::string& line);

    int fd_;
    UniqueFd owned_;
    int replyFd_;
    UniqueFd wakeRead_;
    UniqueFd wakeWrite_;
    MessageHandler onMessage_;
    EndHandler onEnd_;
    std::mutex writeMutex_;
    std::thread reader_;
};

} // namespace tervalo::xaml
