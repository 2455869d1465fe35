// Sets the crash library up in the order the library expects, and forwards log lines to it.
#include "crashlog/KestrinClient.h"

#include "crashlog/KestrinSettings.h"
#include "kestrin/Kestrin.h"
#include "text/TextConversions.h"
#include "win32/Win32.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tervalo::service {

namespace {

// The line break is added here because OutputDebugStringA writes the text as it stands.
void debugLine(const std::string& text) {
    OutputDebugStringA((text + "\n").c_str());
}

// The library's destroy call takes the address of a pointer; it gets that of this operator's own
// parameter, so the unique_ptr's stored pointer is not touched.
struct GlobalBuilderDeleter {
    void operator()(KestrinGlobalEnvBuilderBase* builder) const { DestroyKestrinGlobalEnvBuilder(&builder); }
};
struct EnvBuilderDeleter {
    void operator()(KestrinEnvBuilderBase* builder) const { DestroyKestrinEnvBuilder(&builder); }
};

// The folder of the running program at full length, however long (Windows paths reach 32767 units).
std::string programFolder() {
    // The longest path plus its terminating null. Doubling from MAX_PATH (260) goes 520, 1040 and
    // so on to 16640 and 33280, the first size past this bound and so the last one tried.
    constexpr DWORD kLongest = 32768;
    std::vector<WCHAR> buffer(MAX_PATH);
    while (true) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw std::runtime_error("GetModuleFileNameW failed: " + std::to_string(GetLastError()));
        }
        // A cut path is reported with a length equal to the buffer size, so only a smaller length
        // means the whole path fitted. A path of 300 units returns 260 at first, then 300 in the
        // buffer of 520.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        if (buffer.size() >= kLongest) {
            throw std::runtime_error("the program's path is too long");
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string path = wstringToUtf8(std::u16string(buffer.begin(), buffer.end()));
    // Searching bytes is right for UTF-8 too, since neither separator can occur inside a
    // multi-byte character.
    std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) {
        throw std::runtime_error("the program's path has no folder: " + path);
    }
    // The separator is left off, so callers add their own: "C:\app\service.exe" gives "C:\app".
    return path.substr(0, separator);
}

} // namespace

void onCrashServerReady(bool ok, const char*) {
    OutputDebugStringA(ok ? "GetCrashpadInitRes succeeded\n" : "GetCrashpadInitRes failed\n");
}

void KestrinClient::WrapperDeleter::operator()(KestrinWrapperBase* wrapper) const {
    DestroyKestrinWrapper(&wrapper);
}

KestrinClient::KestrinClient() = default;

// The wrapper is declared after the mutex and therefore destroyed before it.
KestrinClient::~KestrinClient() = default;

// The steps that need no library come first, then the wrapper, the global environment, the
// instance environment, the crash server and the log. An exception from any of them ends in the
// handlers below and becomes -1.
int KestrinClient::init(const std::string& processId, const std::string& rootDirect, int appId,
                        bool isOverseas, const std::string& deviceID, const std::string& uuid,
                        const std::string& appVersion, const std::string& instanceName) {
    // The lock stays held through the library calls: a second init must wait for the first to finish.
    // The library's callback does not take it.
    std::scoped_lock lock(lock_);
    if (wrapper_) {
        return 0;
    }
    try {
        // Checked before the wrapper exists, so that a failure here can be retried by a later request.
        if (rootDirect.empty()) {
            throw std::runtime_error("no root folder");
        }
        // Used twice: to find the settings and, further down, the crash handler program.
        const std::string folder = programFolder();
        const KestrinSettings settings = loadKestrinSettings(folder);

        wrapper_.reset(CreateKestrinWrapper());
        if (!wrapper_) {
            debugLine("Kestrin init failed: the wrapper could not be made");
            return -1;
        }
        // Widening keeps the sign, so an appId of -1 reaches both builders as -1.
        const std::int64_t id = appId;
        {
            // The block ends the builder's life right after InitGlobalEnv, before the instance
            // builder is made; the unique_ptr also destroys it when a setter throws.
            std::unique_ptr<KestrinGlobalEnvBuilderBase, GlobalBuilderDeleter> global(
                CreateKestrinGlobalEnvBuilder(id));
            if (!global) {
                throw std::runtime_error("the global environment builder could not be made");
            }
            // Both branches are strings of settings, so this refers to one of them without a copy;
            // settings outlives the block.
            const std::string& host = isOverseas ? settings.overseasHost : settings.mainlandHost;
            global->SetHost(host.c_str())
                .SetRootPathName(rootDirect.c_str())
                .SetDid(deviceID.c_str())
                .SetUid(uuid.c_str())
                .SetAppVersion(appVersion.c_str());
            wrapper_->InitGlobalEnv(global.get());
        }
        {
            // This builder stays alive through Upload and LaunchReport and is destroyed before the
            // crash server is started.
            std::unique_ptr<KestrinEnvBuilderBase, EnvBuilderDeleter> instance(
                CreateKestrinEnvBuilder(id, instanceName.c_str()));
            if (!instance) {
                throw std::runtime_error("the instance environment builder could not be made");
            }
            instance->SetProcessName("main").SetPid(processId.c_str());
            wrapper_->InitInstanceEnv(instance.get());
            wrapper_->Upload();
            wrapper_->LaunchReport();
        }
        // Built at full length: a path cut to a fixed buffer would name another file.
        const std::string handler = folder + "/" + "kestrin_crash_handler.exe";
        // Folders are passed with a closing slash: a root of "C:/data" gives "C:/data/crashData/".
        const std::string crashData = rootDirect + "/" + "crashData" + "/";
        wrapper_->InitCrashServerOnWin(handler.c_str(), crashData.c_str(), &onCrashServerReady);
        const std::string logFolder = rootDirect + "/" + "log" + "/";
        wrapper_->InitTrelog(logFolder.c_str(), instanceName.c_str());
        // The first line can only follow InitTrelog, which gives the log its folder and name.
        wrapper_->WriteTrelog("Init", "Kestrin Init Over");
        wrapper_->UploadTrelogIfCrashed();
        wrapper_->OpenCloudMessage(30000);
        return 0;
    } catch (const std::exception& error) {
        // The reason goes to the debugger output because the library's log may not exist yet; the
        // caller sees only -1.
        debugLine(std::string("Kestrin init failed: ") + error.what());
        return -1;
    } catch (...) {
        debugLine("Kestrin init failed: an unknown error");
        return -1;
    }
}

void KestrinClient::writeTreLog(int level, const std::string& tag, const std::string& message) {
    if (tag.empty() || message.empty()) {
        return;
    }
    KestrinWrapperBase* library = nullptr;
    {
        // Waits here for an init in progress, then lets go before the library is called, so a slow
        // write on one thread doesn't keep others from this lock.
        std::scoped_lock lock(lock_);
        library = wrapper_.get();
    }
    if (library == nullptr) {
        return;
    }
    // The wrapper lives until this object goes; the library serialises its own writes.
    try {
        // The level is passed on as given, without a range check: 77 arrives as 77.
        library->WriteTrelog(static_cast<TRELOG_LEVEL>(level), tag.c_str(), message.c_str());
    } catch (const std::exception& error) {
        // The caller gets no result, so the debugger output is the only trace of a lost line.
        debugLine(std::string("Kestrin log line lost: ") + error.what());
    } catch (...) {
        debugLine("Kestrin log line lost");
    }
}

} // namespace tervalo::service
