// The runtime's ordinary file failures, one type per kind, each with the runtime's own wording, and the one
// table that turns an errno value into them. They carry no HRESULT: the script sees them as code "-1".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace winrt::Windows::Storage {

enum class FileFailureKind {
    FileNotFound,      // the file itself is missing
    DirectoryNotFound, // a folder on the path is missing, or a part of it is a file
    AccessDenied,      // no permission, a read-only volume, or a folder where a file is expected
    SharingViolation,  // held open by another opener whose share mode excludes this one
    InvalidArgument,   // an empty path or a bad value handed to a file call
    InvalidData,       // content that can't be decoded (bad base64)
    IOError,           // any other input/output failure
};

class FileFailure : public std::runtime_error {
public:
    FileFailure(FileFailureKind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    FileFailureKind Kind() const noexcept { return kind_; }

private:
    FileFailureKind kind_;
};

// One type per kind, so a caller can catch exactly the kind it handles.
#define TERVALO_FILE_FAILURE(Name, Kind)                                                                     \
    struct Name : FileFailure {                                                                              \
        explicit Name(const std::string& message) : FileFailure(FileFailureKind::Kind, message) {}           \
    }
TERVALO_FILE_FAILURE(FileNotFoundException, FileNotFound);
TERVALO_FILE_FAILURE(DirectoryNotFoundException, DirectoryNotFound);
TERVALO_FILE_FAILURE(UnauthorizedAccessException, AccessDenied);
TERVALO_FILE_FAILURE(SharingViolationException, SharingViolation);
TERVALO_FILE_FAILURE(ArgumentException, InvalidArgument);
TERVALO_FILE_FAILURE(FormatException, InvalidData);
TERVALO_FILE_FAILURE(IOException, IOError);
#undef TERVALO_FILE_FAILURE

// What Windows would report for a file call that failed with this errno on path (the path as the caller
// gave it, named in the message). ENOENT becomes DirectoryNotFound when the path's folder is missing.
[[noreturn]] void ThrowFileFailure(int errnoValue, const std::string& path);
// The kind alone, for an errno whose path context is already known (no ENOENT refinement).
FileFailureKind FileFailureKindFromErrno(int errnoValue);

// The runtime's message for an empty path.
inline constexpr const char* kEmptyPathMessage = "Empty path name is not legal.";
// The runtime's message for text that is not base64.
inline constexpr const char* kBadBase64Message =
    "The input is not a valid Base-64 string as it contains a non-base 64 character, more than two padding "
    "characters, or an illegal character among the padding characters.";

} // namespace winrt::Windows::Storage
