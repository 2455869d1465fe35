// The file a connection served last, kept open for its next request: a player asks for range after
// range of one video on a kept-alive connection, and each would otherwise open, check and advise it
// afresh. One stat of the path decides whether it still names that file unchanged.
#pragma once

#include "http/ReadOnlyFile.h"

#include <memory>
#include <string>

namespace tervalo::service {

class RecentFile {
public:
    // The existing regular file at a UTF-16 path ("\" and "/" alike), or null (missing, a folder, a
    // device, no right to read it). The kept file when the path still names it with the same identity;
    // otherwise the file opened anew, which is then kept in its place.
    [[nodiscard]] std::shared_ptr<const ReadOnlyFile> open(const std::u16string& path);
    // Lets the kept file go.
    void clear();

private:
    std::string path_;
    std::shared_ptr<const ReadOnlyFile> file_;
};

// Marks, for its lifetime, the recent file of the connection whose request this thread serves.
class RecentFileScope {
public:
    explicit RecentFileScope(RecentFile& recent);
    ~RecentFileScope();
    RecentFileScope(const RecentFileScope&) = delete;
    RecentFileScope& operator=(const RecentFileScope&) = delete;
    // The recent file of the request served on this thread, or null outside a connection.
    [[nodiscard]] static RecentFile* current();

private:
    RecentFile* previous_;
};

} // namespace tervalo::service
