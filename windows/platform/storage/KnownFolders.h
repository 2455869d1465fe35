// The known folders the app may read: the pictures library (the user's XDG pictures folder) and the
// removable devices (the user's mount folder of removable media, /run/media/USER or /media/USER), and the
// listing of a folder's items. Failures raise hresult_error with the HRESULT Windows reports; a folder
// the user may not open is HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED).
#pragma once

#include "foundation/Async.h"
#include "foundation/hstring.h"
#include "storage/StorageFolder.h"

#include <vector>

namespace winrt::Windows::Storage {

// A file or folder of a listing.
class StorageItem {
public:
    explicit StorageItem(const hstring& path) : path_(path) {}
    hstring Path() const { return path_; }

private:
    hstring path_;
};

class KnownFolders {
public:
    // XDG_PICTURES_DIR of the user's user-dirs.dirs, else $HOME/Pictures; it has to exist.
    static StorageFolder PicturesLibrary();
    // The first of /run/media/USER and /media/USER that exists; the latter when neither does (it then
    // lists nothing). TERVALO_REMOVABLE_MEDIA_ROOT, when set, names the folder instead (tests).
    static StorageFolder RemovableDevices();
};

// The folder's entries, files and folders alike, in the file system's order; a folder that does not exist
// lists nothing when it is the removable devices', else fails.
Foundation::IAsyncOperation<std::vector<StorageItem>> GetItemsAsync(const StorageFolder& folder);

} // namespace winrt::Windows::Storage
