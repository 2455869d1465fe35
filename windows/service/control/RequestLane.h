// Where the requests of one kind do their work, off the connection's request workers: each piece of work
// gets a thread of the lane, started when none is free, so slow work never holds up quick work of
// another lane, nor (up to the lane's ceiling) of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tervalo::service {

class RequestLane {
public:
    // Work is called with true to run, or with false when the lane stops before it ran (it must then
    // only let go of its request).
    using Work = std::function<void(bool run)>;

    // ceiling: the most threads the lane keeps; work beyond it waits its turn.
    explicit RequestLane(std::size_t ceiling);
    ~RequestLane();
    RequestLane(const RequestLane&) = delete;
    RequestLane& operator=(const RequestLane&) = delete;

    // False once the lane has stopped; the work is then not called at all.
    [[nodiscard]] bool post(Work work);
    // Takes no more work, calls waiting work with false, waits for running work and joins the threads.
    void stop();

private:
    void loop();

    const std::size_t ceiling_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Work> queue_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace tervalo::service
