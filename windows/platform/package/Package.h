// Package identity. A program has one when it is an application declared by the manifest beside it, or
// when the full-trust launcher started it; any other program has none and Package::Current() fails with
// APPMODEL_E_NO_PACKAGE ("started outside its package").
#pragma once

#include "foundation/hstring.h"
#include "package/PackageManifest.h"

namespace winrt::Windows::ApplicationModel {

class PackageId {
public:
    explicit PackageId(hstring familyName, hstring name)
        : familyName_(std::move(familyName)), name_(std::move(name)) {}
    hstring FamilyName() const { return familyName_; }
    hstring Name() const { return name_; }

private:
    hstring familyName_;
    hstring name_;
};

class StorageFolder {
public:
    explicit StorageFolder(hstring path) : path_(std::move(path)) {}
    hstring Path() const { return path_; }

private:
    hstring path_;
};

class Package {
public:
    static Package Current();

    PackageId Id() const;
    StorageFolder InstalledLocation() const;
    const tervalo::package::PackageManifest& Manifest() const { return manifest_; }

private:
    Package(std::string folder, tervalo::package::PackageManifest manifest)
        : folder_(std::move(folder)), manifest_(std::move(manifest)) {}
    std::string folder_;
    tervalo::package::PackageManifest manifest_;
};

} // namespace winrt::Windows::ApplicationModel

namespace tervalo::package {
// Set by the full-trust launcher for the program it starts: the installed location.
inline constexpr const char* kPackageRootVariable = "TERVALO_PACKAGE_ROOT";
} // namespace tervalo::package
