// The service's holder of the crash-reporting library: sets the library up once on the script's request
// and forwards the script's log lines to it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

class KestrinWrapperBase;

namespace tervalo::service {

// The library's crash server callback: writes "GetCrashpadInitRes succeeded" or "GetCrashpadInitRes failed"
// to the debugger output channel. The text is not read. Runs on whatever thread the library picks.
void onCrashServerReady(bool ok, const char* text);

// Thread-safe: init and writeTreLog may run at once on different threads; one lock keeps a log line from
// seeing a wrapper that is still being set up and two inits from both setting the library up. Nothing
// throws out of it. The owner must not call it while destroying it.
class KestrinClient {
public:
    KestrinClient();
    // Destroys the library's wrapper if one was made.
    ~KestrinClient();
    KestrinClient(const KestrinClient&) = delete;
    KestrinClient& operator=(const KestrinClient&) = delete;

    // Sets the library up: 0 on success or when it already was (whatever the arguments), -1 on failure.
    // A failure before the wrapper exists (no root folder, no settings, no wrapper) leaves nothing set,
    // so a later call tries again; once the wrapper exists it stays, even when a later step failed.
    // The monitoring endpoint comes from the settings file "kestrin.json" in the "settings" folder beside
    // the program (or in TERVALO_SETTINGS_DIR): "overseas" when isOverseas, else "mainland".
    int init(const std::string& processId, const std::string& rootDirect, int appId, bool isOverseas,
             const std::string& deviceID, const std::string& uuid, const std::string& appVersion,
             const std::string& instanceName);
    // Forwards one line when the tag and the message are both non-empty and the library is set up;
    // otherwise does nothing, without calling the library.
    void writeTreLog(int level, const std::string& tag, const std::string& message);

private:
    struct WrapperDeleter {
        void operator()(KestrinWrapperBase* wrapper) const;
    };

    std::mutex lock_;
    std::unique_ptr<KestrinWrapperBase, WrapperDeleter> wrapper_;
};

} // namespace tervalo::service
