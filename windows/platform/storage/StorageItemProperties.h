// The extra properties of a storage folder that the app reads: "System.FreeSpace" and "System.Capacity"
// of the folder's volume, from statvfs, each boxed as an unsigned 64-bit number of bytes.
#pragma once

#include "foundation/Async.h"
#include "foundation/Inspectable.h"
#include "foundation/hstring.h"
#include "storage/StorageFolder.h"

#include <map>
#include <vector>

namespace winrt::Windows::Storage {

class StorageItemContentProperties {
public:
    explicit StorageItemContentProperties(StorageFolder folder) : folder_(std::move(folder)) {}

    // The names asked for that are known, each with its value; an unknown name is left out. A volume that
    // can't be read fails with hresult_error.
    Foundation::IAsyncOperation<std::map<hstring, Foundation::IInspectable>>
    RetrievePropertiesAsync(const std::vector<hstring>& propertiesToRetrieve) const;

private:
    StorageFolder folder_;
};

} // namespace winrt::Windows::Storage
