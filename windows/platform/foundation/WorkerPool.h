// A fixed pool of worker threads that run posted work in order of posting, several at once.
// Destruction stops the pool and joins its threads; when the last owner drops it from one of its own
// workers, that worker finishes its current item and ends on its own, touching only shared state.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tervalo {

class WorkerPool {
public:
    explicit WorkerPool(size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Answers false once the pool is stopping; the work is then not run.
    bool post(std::function<void()> work);
    // Stops taking work, lets the queued work run out and joins (except the calling worker).
    void shutdown();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> queue;
        bool stopping = false;
    };
    static void workerLoop(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::vector<std::thread> threads_;
    std::mutex joinMutex_;
};

// Joins a thread unless it is the calling thread, which is detached instead.
void joinOrDetach(std::thread& thread);

} // namespace tervalo
