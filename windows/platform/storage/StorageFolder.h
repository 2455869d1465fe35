// Folders and files of the application's storage: a folder makes sub-folders and files by relative name,
// and a file's whole text is written in one call. Paths take "\" and "/" alike as separators. Failures
// raise hresult_error with the HRESULT Windows reports (HRESULT_FROM_WIN32 of the error).
#pragma once

#include "foundation/Async.h"
#include "foundation/hstring.h"

#include <cstdint>

namespace winrt::Windows::Storage {

enum class CreationCollisionOption : std::int32_t {
    GenerateUniqueName = 0,
    ReplaceExisting = 1,
    FailIfExists = 2,
    OpenIfExists = 3,
};

class StorageFile {
public:
    explicit StorageFile(hstring path) : path_(std::move(path)) {}
    hstring Path() const { return path_; }
    hstring Name() const;

private:
    hstring path_;
};

class StorageFolder {
public:
    explicit StorageFolder(hstring path) : path_(std::move(path)) {}
    hstring Path() const { return path_; }
    hstring Name() const;

    // desiredName is relative: one name, or several joined by "\" or "/" (each level is made); a leading
    // separator is ignored, and "." or ".." levels are refused (E_INVALIDARG). The folders made are 0700.
    Foundation::IAsyncOperation<StorageFolder> CreateFolderAsync(const hstring& desiredName,
                                                                 CreationCollisionOption options) const;
    // The file is made 0600 in this folder (ReplaceExisting empties an existing one).
    Foundation::IAsyncOperation<StorageFile> CreateFileAsync(const hstring& desiredName,
                                                             CreationCollisionOption options) const;

    static Foundation::IAsyncOperation<StorageFolder> GetFolderFromPathAsync(const hstring& path);

private:
    hstring path_;
};

class FileIO {
public:
    // Replaces the file's content with the text in UTF-8.
    static Foundation::IAsyncAction WriteTextAsync(const StorageFile& file, const hstring& contents);
};

} // namespace winrt::Windows::Storage
