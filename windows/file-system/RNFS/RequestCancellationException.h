// The failure a download reports when it ends early: the job and the file it was writing, and what went
// wrong underneath (kept, never shown to the script).
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace winrt::RNFS {

class RequestCancellationException : public std::runtime_error {
public:
    RequestCancellationException(std::int32_t jobId, std::string filepath);
    RequestCancellationException(std::int32_t jobId, std::string filepath, std::exception_ptr innerException);
    RequestCancellationException(std::int32_t jobId, std::string filepath, const std::string& message,
                                 std::exception_ptr innerException);

    std::int32_t getJobId() const noexcept { return jobId_; }
    const std::string& getFilepath() const noexcept { return filepath_; }
    const std::exception_ptr& InnerException() const noexcept { return inner_; }

private:
    std::int32_t jobId_;
    std::string filepath_;
    std::exception_ptr inner_;
};

} // namespace winrt::RNFS
