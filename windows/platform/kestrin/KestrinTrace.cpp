// Appends call records to the trace file named by the environment, when there is one.
#include "kestrin/KestrinTrace.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace kestrin {

namespace {

// Turns each call into one escaped, tab-separated line and appends it to the trace file. The line
// is built before the lock is taken, so traceLock covers only opening, writing and closing, and
// lines from several threads don't mix.
std::mutex traceLock;

} // namespace

std::string escapeField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        // Escaping the backslash too keeps a real tab apart from a text that holds a backslash and
        // a t.
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void traceCall(std::initializer_list<std::string_view> nameAndArguments) {
    // Looked up on each call, so tracing can be turned on or off while the process runs.
    const char* path = std::getenv("TERVALO_KESTRIN_TRACE");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::string line;
    for (std::string_view field : nameAndArguments) {
        if (!line.empty()) {
            line += '\t';
        }
        line += escapeField(field);
    }
    line += '\n';
    std::scoped_lock lock(traceLock);
    // Opened for appending and closed again each time, so a finished call's line can be read at
    // once. A file that can't be opened drops the line without an error.
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path, "ae"), &std::fclose);
    if (file) {
        std::fwrite(line.data(), 1, line.size(), file.get());
    }
}

} // namespace kestrin
