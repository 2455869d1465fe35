// The lock holder program (LockHolder.cpp) run by a test: a file held open by another process, with a
// reader's or a writer's share mode, until the test lets go. Needs TERVALO_TEST_DIR, where the build puts the
// program.
#pragma once

#include "foundation/ChildProcess.h"
#include "foundation/UniqueFd.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace tervalo::storage::testing {

// Starts the holder on path with mode "read" or "write" and waits for its word: "held" once it has the file
// open, else why it has not. Lets go and reaps the holder on destruction at the latest.
class LockHolderProcess {
public:
    LockHolderProcess(const std::string& path, const std::string& mode) {
        int ready[2];
        int hold[2];
        if (::pipe(ready) != 0) {
            return;
        }
        UniqueFd readyRead(ready[0]), readyWrite(ready[1]);
        if (::pipe(hold) != 0) {
            return;
        }
        UniqueFd holdRead(hold[0]);
        hold_.reset(hold[1]);
        child_ = ChildProcess::Spawn(TERVALO_TEST_DIR "/storage-lock-holder", {path, mode},
                                     {{readyWrite.get(), 3}, {holdRead.get(), 4}});
        // Only the holder keeps these ends: its word ends when it closes its own.
        readyWrite.reset();
        holdRead.reset();
        char answer[256];
        ssize_t n = ::read(readyRead.get(), answer, sizeof answer);
        said_.assign(answer, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ~LockHolderProcess() { release(); }
    LockHolderProcess(const LockHolderProcess&) = delete;
    LockHolderProcess& operator=(const LockHolderProcess&) = delete;

    const std::string& said() const { return said_; }
    // Lets go of the file and waits for the holder's end; answers its status, none when it did not end.
    std::optional<int> release() {
        hold_.reset();
        if (!child_) {
            return std::nullopt;
        }
        return child_->WaitFor(std::chrono::seconds(10));
    }

private:
    UniqueFd hold_;
    std::unique_ptr<ChildProcess> child_;
    std::string said_;
};

} // namespace tervalo::storage::testing
