// The two environment builders: they only collect the texts that the wrapper's Init calls take over.
#pragma once

#include "kestrin/Kestrin.h"

#include <cstdint>
#include <string>

namespace kestrin {

// Holds the environment settings as plain values, with the concrete builders that fill them. A
// caller sees only the abstract bases and their setters, while the wrapper reads the finished env
// from the concrete class. The app id, and for an instance its name, are fixed at construction;
// fields that are not set stay empty.
struct GlobalEnv {
    std::int64_t appId = 0;
    std::string host;
    std::string rootPathName;
    std::string did;
    std::string uid;
    std::string appVersion;
};

struct InstanceEnv {
    std::int64_t appId = 0;
    std::string instanceName;
    std::string processName;
    std::string pid;
};

class GlobalEnvBuilder final : public KestrinGlobalEnvBuilderBase {
public:
    explicit GlobalEnvBuilder(std::int64_t appId) { env.appId = appId; }
    // Public, unlike the protected destructor of the base, so a builder can be deleted only
    // through this concrete type.
    ~GlobalEnvBuilder() override = default;
    KestrinGlobalEnvBuilderBase& SetHost(const char* host) override;
    KestrinGlobalEnvBuilderBase& SetRootPathName(const char* rootPath) override;
    KestrinGlobalEnvBuilderBase& SetDid(const char* deviceId) override;
    KestrinGlobalEnvBuilderBase& SetUid(const char* userId) override;
    KestrinGlobalEnvBuilderBase& SetAppVersion(const char* appVersion) override;

    // Public so that the wrapper can copy it in one assignment; changes made to the builder after
    // that don't reach the wrapper.
    GlobalEnv env;
};

class EnvBuilder final : public KestrinEnvBuilderBase {
public:
    EnvBuilder(std::int64_t appId, std::string instanceName) {
        env.appId = appId;
        env.instanceName = std::move(instanceName);
    }
    ~EnvBuilder() override = default;
    KestrinEnvBuilderBase& SetProcessName(const char* processName) override;
    KestrinEnvBuilderBase& SetPid(const char* pid) override;

    InstanceEnv env;
};

// The text, or std::invalid_argument naming the call when it is null.
std::string requireText(const char* text, const char* call);

} // namespace kestrin
