// The stand-in wrapper: keeps the environments it is given, makes the crash data and log folders, checks
// for the handler program and writes the log. Uploads and cloud messages are only recorded.
#pragma once

#include "kestrin/EnvBuilders.h"
#include "kestrin/Kestrin.h"
#include "kestrin/Trelog.h"

#include <mutex>
#include <string>

namespace kestrin {

class KestrinWrapper final : public KestrinWrapperBase {
public:
    ~KestrinWrapper() override = default;

    void InitGlobalEnv(KestrinGlobalEnvBuilderBase* builder) override;
    void InitInstanceEnv(KestrinEnvBuilderBase* builder) override;
    void Upload() override;
    void LaunchReport() override;
    void InitCrashServerOnWin(const char* handlerPath, const char* crashDataFolder,
                              KestrinCrashServerCallback callback) override;
    void InitTrelog(const char* logFolder, const char* name) override;
    void WriteTrelog(const char* tag, const char* message) override;
    void WriteTrelog(TRELOG_LEVEL level, const char* tag, const char* message) override;
    void UploadTrelogIfCrashed() override;
    void OpenCloudMessage(std::int32_t intervalMs) override;

private:
    // The library's own notes go to the same log as the caller's lines.
    void note_(const std::string& message);

    std::mutex lock_;
    GlobalEnv global_;
    InstanceEnv instance_;
    std::string crashDataFolder_;
    Trelog trelog_;
};

} // namespace kestrin
