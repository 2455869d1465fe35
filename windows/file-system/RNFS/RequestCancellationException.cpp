// The download failure and its message.
#include "RNFS/RequestCancellationException.h"

namespace winrt::RNFS {

namespace {

// The path goes in unescaped between the quotes: job 7 writing a.bin gives "CANCELLED: job '7' to
// file 'a.bin'".
std::string cancelledMessage(std::int32_t jobId, const std::string& filepath) {
    return "CANCELLED: job '" + std::to_string(jobId) + "' to file '" + filepath + "'";
}

} // namespace

// Without a cause, InnerException() returns a null pointer, which must not be rethrown.
RequestCancellationException::RequestCancellationException(std::int32_t jobId, std::string filepath)
    : RequestCancellationException(jobId, std::move(filepath), nullptr) {}

// The base is initialised before the members, so the message reads filepath while it is still
// whole; only then is it moved into filepath_.
RequestCancellationException::RequestCancellationException(std::int32_t jobId, std::string filepath,
                                                           std::exception_ptr innerException)
    : std::runtime_error(cancelledMessage(jobId, filepath)), jobId_(jobId), filepath_(std::move(filepath)),
      inner_(std::move(innerException)) {}

// Here what() is the caller's text, and the job and file are reachable only through the getters.
RequestCancellationException::RequestCancellationException(std::int32_t jobId, std::string filepath,
                                                           const std::string& message,
                                                           std::exception_ptr innerException)
    : std::runtime_error(message), jobId_(jobId), filepath_(std::move(filepath)),
      inner_(std::move(innerException)) {}

} // namespace winrt::RNFS
