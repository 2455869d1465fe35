// Builder setters: copy, trace and chain.
#include "kestrin/EnvBuilders.h"

#include "kestrin/KestrinTrace.h"

#include <stdexcept>

namespace kestrin {

// Copies the caller's C strings into the builders' env and traces each setter call. Each setter
// passes its field, the text and its own name to set, then returns the builder so that calls
// chain. requireText is the null check for them, and it names the refused call in the exception.
std::string requireText(const char* text, const char* call) {
    if (text == nullptr) {
        throw std::invalid_argument(std::string("kestrin: ") + call + " was given no text");
    }
    return text;
}

namespace {

// requireText throws before the assignment, so a null text leaves the field as it was and adds no
// trace line. SetPid("42") traces SetPid and 42 as two fields.
void set(std::string& field, const char* text, const char* call) {
    field = requireText(text, call);
    traceCall({call, field});
}

} // namespace

KestrinGlobalEnvBuilderBase& GlobalEnvBuilder::SetHost(const char* host) {
    set(env.host, host, "SetHost");
    return *this;
}

KestrinGlobalEnvBuilderBase& GlobalEnvBuilder::SetRootPathName(const char* rootPath) {
    set(env.rootPathName, rootPath, "SetRootPathName");
    return *this;
}

KestrinGlobalEnvBuilderBase& GlobalEnvBuilder::SetDid(const char* deviceId) {
    set(env.did, deviceId, "SetDid");
    return *this;
}

KestrinGlobalEnvBuilderBase& GlobalEnvBuilder::SetUid(const char* userId) {
    set(env.uid, userId, "SetUid");
    return *this;
}

KestrinGlobalEnvBuilderBase& GlobalEnvBuilder::SetAppVersion(const char* appVersion) {
    set(env.appVersion, appVersion, "SetAppVersion");
    return *this;
}

KestrinEnvBuilderBase& EnvBuilder::SetProcessName(const char* processName) {
    set(env.processName, processName, "SetProcessName");
    return *this;
}

KestrinEnvBuilderBase& EnvBuilder::SetPid(const char* pid) {
    set(env.pid, pid, "SetPid");
    return *this;
}

} // namespace kestrin
