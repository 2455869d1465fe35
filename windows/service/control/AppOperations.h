// The work behind "file exists" and the application requests: the file check, the user's name, shell
// opens, the upgrade list reader and file deletion. Paths are UTF-16, as the platform takes them.
#pragma once

#include "foundation/hstring.h"

#include <optional>
#include <string>
#include <vector>

namespace tervalo::service {

// A path names an existing file: its attributes can be read and do not mark a folder.
bool fileExists(const std::u16string& path);

// "USERNAME"; where unset, the login name of the process's user. ASCII names are widened byte by byte;
// others are read as UTF-8, the platform's encoding here, so they reach the app as proper UTF-16.
winrt::hstring currentUserName();

void openURL(const std::u16string& url);
void showFileInFinder(const std::u16string& path);
void openFile(const std::u16string& path);

// A path names a regular file, links followed: what the service may open for reading without blocking on
// a pipe or a device.
bool isRegularFile(const std::u16string& path);

// Reads the upgrade list's video paths ("/" turned into "\"), each whole, NULs included. Throws on a list of
// the wrong shape or a file that is not a regular file; a file that is not JSON counts as a list without
// items. The caller deletes the file once the list has reached the app.
std::vector<winrt::hstring> readUpgradeVideoPathList(const std::u16string& path);

[[nodiscard]] bool deleteFile(const std::u16string& path);

} // namespace tervalo::service
