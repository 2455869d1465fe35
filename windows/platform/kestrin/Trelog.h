// The log file of the stand-in library: one line per entry (time, level, tag, message) in
// "<name>.log" of the log folder. Entries written before the file is set up wait for it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

// Thread-safe.
class Trelog {
public:
    // Makes the folder (with its parents) and appends to "<name>.log" there; a name is cut down to
    // letters, digits, ".", "_" and "-" so that it stays inside the folder. Throws std::runtime_error.
    void open(const std::string& folder, const std::string& name);
    // Throws std::runtime_error when the line can't be written.
    void write(std::int32_t level, std::string_view tag, std::string_view message);
    // The log file, or empty before open.
    std::string path() const;

    static std::string levelName(std::int32_t level);
    static std::string fileNameFor(std::string_view name);

private:
    void append_(const std::string& line);

    mutable std::mutex lock_;
    std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, &std::fclose};
    std::string path_;
    std::vector<std::string> pending_;
    std::size_t dropped_ = 0;
};

} // namespace kestrin
