// Free space and capacity of a folder's volume.
#include "storage/StorageItemProperties.h"

#include "foundation/Errors.h"
#include "win32/Win32.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/statvfs.h>

namespace winrt::Windows::Storage {

Foundation::IAsyncOperation<std::map<hstring, Foundation::IInspectable>>
StorageItemContentProperties::RetrievePropertiesAsync(
    const std::vector<hstring>& propertiesToRetrieve) const {
    std::string path = PosixPathFromUtf8(to_string(folder_.Path()));
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0) {
        int error = errno;
        throw hresult_error(HRESULT_FROM_WIN32(Win32ErrorFromErrno(error)),
                            "the volume of '" + path + "' can't be read: " + std::strerror(error));
    }
    // Free space as the user may use it (what df shows as available), not the root-reserved blocks.
    const std::uint64_t unit = volume.f_frsize;
    std::map<hstring, Foundation::IInspectable> values;
    for (const auto& name : propertiesToRetrieve) {
        if (name == u"System.FreeSpace") {
            values.emplace(name, box_value(std::uint64_t{volume.f_bavail} * unit));
        } else if (name == u"System.Capacity") {
            values.emplace(name, box_value(std::uint64_t{volume.f_blocks} * unit));
        }
    }
    return Foundation::IAsyncOperation<std::map<hstring, Foundation::IInspectable>>::from_value(
        std::move(values));
}

} // namespace winrt::Windows::Storage
