// What a user of the crash library sees, without a crash server or a network: folders, a log, and
// records of the uploads that a real library would make.
#include "kestrin/KestrinWrapper.h"

#include "kestrin/KestrinTrace.h"
#include "win32/Win32.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace kestrin {

namespace {

// Answers the library's calls with local effects only: folders, log lines and trace records. The
// Init calls store copies of the environments and the crash folder under lock_, and the upload
// calls later copy out what they need and release it before logging. Notes about its own actions
// go through note_ into the same log as the caller's lines. The error_code forms of the filesystem
// calls turn a missing path into an answer instead of an exception.
bool isProgram(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The handler as named, or, as Windows finds "x.exe" for the program x, without its ".exe".
std::string findHandler(const std::string& path) {
    if (isProgram(path)) {
        return path;
    }
    const std::string suffix = ".exe";
    // Strictly longer, so a bare ".exe" is not cut down to an empty path. "bin/handler.exe" is
    // tried as "bin/handler"; the comparison is case-sensitive.
    if (path.size() > suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        std::string bare = path.substr(0, path.size() - suffix.size());
        if (isProgram(bare)) {
            return bare;
        }
    }
    return {};
}

} // namespace

void KestrinWrapper::InitGlobalEnv(KestrinGlobalEnvBuilderBase* builder) {
    traceCall({"InitGlobalEnv"});
    // The cast gives null both for a null builder and for one of another class, so the one check
    // refuses both. The call has been traced by then, even when it is refused.
    auto* own = dynamic_cast<GlobalEnvBuilder*>(builder);
    if (own == nullptr) {
        throw std::invalid_argument(
            "kestrin: InitGlobalEnv needs a builder made by CreateKestrinGlobalEnvBuilder");
    }
    std::scoped_lock lock(lock_);
    global_ = own->env;
}

void KestrinWrapper::InitInstanceEnv(KestrinEnvBuilderBase* builder) {
    traceCall({"InitInstanceEnv"});
    auto* own = dynamic_cast<EnvBuilder*>(builder);
    if (own == nullptr) {
        throw std::invalid_argument(
            "kestrin: InitInstanceEnv needs a builder made by CreateKestrinEnvBuilder");
    }
    std::scoped_lock lock(lock_);
    // Replaces the whole instance environment, so a second call leaves nothing of the first.
    instance_ = own->env;
}

void KestrinWrapper::Upload() {
    traceCall({"Upload"});
    std::string host;
    {
        std::scoped_lock lock(lock_);
        host = global_.host;
    }
    note_("Upload: stand-in, nothing sent to " + (host.empty() ? std::string("(no host)") : host));
}

void KestrinWrapper::LaunchReport() {
    traceCall({"LaunchReport"});
    note_("LaunchReport: stand-in, nothing sent");
}

void KestrinWrapper::InitCrashServerOnWin(const char* handlerPath, const char* crashDataFolder,
                                          KestrinCrashServerCallback callback) {
    // Both texts are checked before the trace, which can't take a null; a refused call therefore
    // throws without leaving a trace line.
    std::string handler = requireText(handlerPath, "InitCrashServerOnWin");
    std::string folder = requireText(crashDataFolder, "InitCrashServerOnWin");
    traceCall({"InitCrashServerOnWin", handler, folder});
    std::string posixFolder = PosixPathFromUtf8(folder);
    std::error_code error;
    // A folder that already exists is no error here, so calling again with the same folder works.
    std::filesystem::create_directories(posixFolder, error);
    std::string found = findHandler(PosixPathFromUtf8(handler));
    // Both the folder and the handler are needed. When both fail, the message reports the folder.
    bool ok = !error && !found.empty();
    std::string message = "crash handler ready: " + found;
    if (error) {
        message = "can't make the crash data folder " + posixFolder + ": " + error.message();
    } else if (found.empty()) {
        message = "crash handler program not found: " + handler;
    }
    {
        std::scoped_lock lock(lock_);
        // Emptied on failure, so that UploadTrelogIfCrashed counts 0 instead of looking into a
        // folder from an earlier call.
        crashDataFolder_ = error ? std::string() : posixFolder;
    }
    note_("InitCrashServerOnWin: " + message);
    if (callback != nullptr) {
        // Called with lock_ released, so the callback may call the wrapper again. The text lives
        // only until this function returns; a callback that keeps it must copy it.
        callback(ok, message.c_str());
    }
}

void KestrinWrapper::InitTrelog(const char* logFolder, const char* name) {
    std::string folder = requireText(logFolder, "InitTrelog");
    std::string logName = requireText(name, "InitTrelog");
    traceCall({"InitTrelog", folder, logName});
    trelog_.open(folder, logName);
}

void KestrinWrapper::WriteTrelog(const char* tag, const char* message) {
    std::string t = requireText(tag, "WriteTrelog");
    std::string m = requireText(message, "WriteTrelog");
    // Traced without a level, which keeps this form apart from the other in the trace although
    // both write the same kind of log line.
    traceCall({"WriteTrelog", t, m});
    trelog_.write(TRELOG_LEVEL_INFO, t, m);
}

void KestrinWrapper::WriteTrelog(TRELOG_LEVEL level, const char* tag, const char* message) {
    std::string t = requireText(tag, "WriteTrelog");
    std::string m = requireText(message, "WriteTrelog");
    // The trace has the level as a number, for example 3 for TRELOG_LEVEL_WARN, so values without
    // a name can be traced too.
    traceCall({"WriteTrelog", std::to_string(level), t, m});
    trelog_.write(level, t, m);
}

void KestrinWrapper::UploadTrelogIfCrashed() {
    traceCall({"UploadTrelogIfCrashed"});
    std::string folder;
    {
        std::scoped_lock lock(lock_);
        folder = crashDataFolder_;
    }
    std::size_t reports = 0;
    std::error_code error;
    if (!folder.empty()) {
        // Counts regular files directly in the folder: two files and a subfolder give 2. An error
        // ends the loop with the count so far, which is 0 if the folder can't be opened.
        for (auto it = std::filesystem::directory_iterator(folder, error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            reports += it->is_regular_file(error) ? 1 : 0;
        }
    }
    note_("UploadTrelogIfCrashed: " + std::to_string(reports) + " crash reports waiting, nothing sent");
}

void KestrinWrapper::OpenCloudMessage(std::int32_t intervalMs) {
    traceCall({"OpenCloudMessage", std::to_string(intervalMs)});
    note_("OpenCloudMessage(" + std::to_string(intervalMs) + "): stand-in, no connection opened");
}

void KestrinWrapper::note_(const std::string& message) {
    // Writes to the log directly and not through WriteTrelog, so the trace shows only calls made
    // by the user of the library.
    trelog_.write(TRELOG_LEVEL_INFO, "Kestrin", message);
}

} // namespace kestrin
