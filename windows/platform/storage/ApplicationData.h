// The application's data folders, one set per package family: local, roaming and temporary state below
// the user's XDG data folder ($XDG_DATA_HOME/Packages/<family>/...), the local cache below the XDG cache
// folder; each made 0700 on first use. TERVALO_APPDATA_ROOT, when set, replaces both bases (tests).
#pragma once

#include "storage/StorageFolder.h"

namespace winrt::Windows::Storage {

class ApplicationData {
public:
    // Fails with APPMODEL_E_NO_PACKAGE for a program without package identity (unless the override is set).
    static ApplicationData Current();

    StorageFolder LocalFolder() const;
    StorageFolder LocalCacheFolder() const;
    StorageFolder RoamingFolder() const;
    StorageFolder TemporaryFolder() const;

private:
    ApplicationData(std::string dataRoot, std::string cacheRoot)
        : dataRoot_(std::move(dataRoot)), cacheRoot_(std::move(cacheRoot)) {}
    std::string dataRoot_;
    std::string cacheRoot_;
};

} // namespace winrt::Windows::Storage
