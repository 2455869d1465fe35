// Log lines with a UTC time stamp, appended and flushed one by one so that a crash loses none.
#include "kestrin/Trelog.h"

#include "kestrin/Kestrin.h"
#include "kestrin/KestrinTrace.h"
#include "win32/Win32.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

namespace kestrin {

namespace {

// Bounds the memory held by lines written before the log is set up.
constexpr std::size_t maxPendingLines = 1000;

// Builds a fixed-width UTC stamp. The millisecond part is the remainder of the whole count since
// the epoch, so 1234567 ms gives 567.
std::string timeStamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[80];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024 and 01.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

} // namespace

std::string Trelog::levelName(std::int32_t level) {
    switch (level) {
    case TRELOG_LEVEL_VERBOSE:
        return "VERBOSE";
    case TRELOG_LEVEL_DEBUG:
        return "DEBUG";
    case TRELOG_LEVEL_INFO:
        return "INFO";
    case TRELOG_LEVEL_WARN:
        return "WARN";
    case TRELOG_LEVEL_ERROR:
        return "ERROR";
    case TRELOG_LEVEL_FATAL:
        return "FATAL";
    default:
        // A value outside the named levels keeps its number: 42 becomes "LEVEL42".
        return "LEVEL" + std::to_string(level);
    }
}

// Works byte by byte, so a UTF-8 letter of two bytes turns into two underscores.
std::string Trelog::fileNameFor(std::string_view name) {
    std::string safe;
    bool onlyDots = true;
    for (char c : name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
        safe += allowed ? c : '_';
        onlyDots = onlyDots && c == '.';
    }
    // A name made of dots alone, such as "..", passes the character filter above, so it is
    // replaced here along with the empty name.
    if (safe.empty() || onlyDots) {
        safe = "trelog";
    }
    return safe + ".log";
}

void Trelog::open(const std::string& folder, const std::string& name) {
    std::filesystem::path directory(PosixPathFromUtf8(folder));
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        throw std::runtime_error("kestrin: can't make the log folder " + directory.string() + ": " +
                                 error.message());
    }
    std::string path = (directory / fileNameFor(name)).string();
    // "a" keeps what earlier runs wrote; "e" closes the descriptor on exec, so child programs
    // don't inherit it. The file is opened before the members change, so a failure leaves the
    // current log and the waiting lines as they were.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "ae"), &std::fclose);
    if (!file) {
        throw std::runtime_error("kestrin: can't open the log file " + path + ": " + std::strerror(errno));
    }
    std::scoped_lock lock(lock_);
    file_ = std::move(file);
    path_ = path;
    // The notice goes in ahead of the waiting lines although its stamp is later than theirs.
    if (dropped_ > 0) {
        append_(timeStamp() + "\tWARN\tKestrin\t" + std::to_string(dropped_) +
                " lines written before the log was set up were dropped\n");
        dropped_ = 0;
    }
    for (const std::string& line : pending_) {
        append_(line);
    }
    pending_.clear();
}

void Trelog::write(std::int32_t level, std::string_view tag, std::string_view message) {
    // The line is built before the lock is taken, so lines from two threads can land slightly out
    // of time order.
    std::string line =
        timeStamp() + '\t' + levelName(level) + '\t' + escapeField(tag) + '\t' + escapeField(message) + '\n';
    std::scoped_lock lock(lock_);
    if (!file_) {
        // The earliest lines are the ones kept: of 1003 written before open, 1000 wait and 3 are
        // counted as dropped.
        if (pending_.size() < maxPendingLines) {
            pending_.push_back(std::move(line));
        } else {
            ++dropped_;
        }
        return;
    }
    append_(line);
}

std::string Trelog::path() const {
    std::scoped_lock lock(lock_);
    return path_;
}

// The caller holds lock_ and has made sure file_ is open. The error text reads path_ directly,
// because path() would lock the same non-recursive mutex again.
void Trelog::append_(const std::string& line) {
    if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size() ||
        std::fflush(file_.get()) != 0) {
        throw std::runtime_error("kestrin: can't write the log file " + path_ + ": " + std::strerror(errno));
    }
}

} // namespace kestrin
