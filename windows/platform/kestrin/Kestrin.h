// Stand-in for the maker's closed crash-reporting and logging library: the wrapper, the two environment
// builders and the functions that make and destroy them. Nothing here sends anything over the network.
// With TERVALO_KESTRIN_TRACE naming a file, every call into the library appends one line to it.
#pragma once

#include <cstdint>

#define KESTRIN_API __attribute__((visibility("default")))

// Any 32-bit value is a level; the named ones are written by name.
enum TRELOG_LEVEL : std::int32_t {
    TRELOG_LEVEL_VERBOSE = 0,
    TRELOG_LEVEL_DEBUG = 1,
    TRELOG_LEVEL_INFO = 2,
    TRELOG_LEVEL_WARN = 3,
    TRELOG_LEVEL_ERROR = 4,
    TRELOG_LEVEL_FATAL = 5,
};

// Called once the crash server is set up: ok tells whether the handler program was found; the text
// says why not. Runs on the thread that called InitCrashServerOnWin.
using KestrinCrashServerCallback = void (*)(bool ok, const char* message);

// Texts are UTF-8, zero-terminated; paths take "\" and "/" alike. Setters copy their text and answer the
// builder so that they chain. A null text throws std::invalid_argument.
class KESTRIN_API KestrinGlobalEnvBuilderBase {
public:
    virtual KestrinGlobalEnvBuilderBase& SetHost(const char* host) = 0;
    virtual KestrinGlobalEnvBuilderBase& SetRootPathName(const char* rootPath) = 0;
    virtual KestrinGlobalEnvBuilderBase& SetDid(const char* deviceId) = 0;
    virtual KestrinGlobalEnvBuilderBase& SetUid(const char* userId) = 0;
    virtual KestrinGlobalEnvBuilderBase& SetAppVersion(const char* appVersion) = 0;

protected:
    virtual ~KestrinGlobalEnvBuilderBase() = default;
};

class KESTRIN_API KestrinEnvBuilderBase {
public:
    virtual KestrinEnvBuilderBase& SetProcessName(const char* processName) = 0;
    virtual KestrinEnvBuilderBase& SetPid(const char* pid) = 0;

protected:
    virtual ~KestrinEnvBuilderBase() = default;
};

// Thread-safe. Failures to make a folder or write the log throw std::runtime_error; a missing handler
// program is reported through the callback instead.
class KESTRIN_API KestrinWrapperBase {
public:
    virtual void InitGlobalEnv(KestrinGlobalEnvBuilderBase* builder) = 0;
    virtual void InitInstanceEnv(KestrinEnvBuilderBase* builder) = 0;
    // Recorded in the log; nothing is sent.
    virtual void Upload() = 0;
    virtual void LaunchReport() = 0;
    // Makes the crash data folder and calls back with whether the handler program exists (a name ending
    // in ".exe" also finds the program without that ending).
    virtual void InitCrashServerOnWin(const char* handlerPath, const char* crashDataFolder,
                                      KestrinCrashServerCallback callback) = 0;
    // Makes the log folder; lines go to "<name>.log" in it, lines written before to the same file.
    virtual void InitTrelog(const char* logFolder, const char* name) = 0;
    // One line per call: time, level, tag, message. The form without a level writes TRELOG_LEVEL_INFO.
    virtual void WriteTrelog(const char* tag, const char* message) = 0;
    virtual void WriteTrelog(TRELOG_LEVEL level, const char* tag, const char* message) = 0;
    // Recorded in the log with the number of crash reports waiting; nothing is sent.
    virtual void UploadTrelogIfCrashed() = 0;
    virtual void OpenCloudMessage(std::int32_t intervalMs) = 0;

protected:
    virtual ~KestrinWrapperBase() = default;
};

extern "C" {
// Null when the wrapper can't be made. Destroy* take the address of the pointer and set it to null.
KESTRIN_API KestrinWrapperBase* CreateKestrinWrapper();
KESTRIN_API void DestroyKestrinWrapper(KestrinWrapperBase** wrapper);
KESTRIN_API KestrinGlobalEnvBuilderBase* CreateKestrinGlobalEnvBuilder(std::int64_t appId);
KESTRIN_API void DestroyKestrinGlobalEnvBuilder(KestrinGlobalEnvBuilderBase** builder);
KESTRIN_API KestrinEnvBuilderBase* CreateKestrinEnvBuilder(std::int64_t appId, const char* instanceName);
KESTRIN_API void DestroyKestrinEnvBuilder(KestrinEnvBuilderBase** builder);
}
