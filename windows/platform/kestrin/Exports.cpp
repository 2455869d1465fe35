// The library's exported functions: they make and destroy the wrapper and the builders.
#include "kestrin/Kestrin.h"

#include "kestrin/EnvBuilders.h"
#include "kestrin/KestrinTrace.h"
#include "kestrin/KestrinWrapper.h"

#include <new>
#include <string>

extern "C" {

// Forms the C boundary of the library: Create functions hand out concrete objects as abstract base
// pointers, and Destroy functions take them back. Each call is traced before it does its work. A
// pointer must go to the Destroy function that matches its Create, since the cast back to the
// concrete type is not checked.
KESTRIN_API KestrinWrapperBase* CreateKestrinWrapper() {
    kestrin::traceCall({"CreateKestrinWrapper"});
    return new (std::nothrow) kestrin::KestrinWrapper();
}

KESTRIN_API void DestroyKestrinWrapper(KestrinWrapperBase** wrapper) {
    kestrin::traceCall({"DestroyKestrinWrapper"});
    if (wrapper != nullptr) {
        // The cast is needed because the base destructor is protected. Deleting null does nothing,
        // so a second call with the same, now null, pointer is harmless.
        delete static_cast<kestrin::KestrinWrapper*>(*wrapper);
        *wrapper = nullptr;
    }
}

KESTRIN_API KestrinGlobalEnvBuilderBase* CreateKestrinGlobalEnvBuilder(std::int64_t appId) {
    kestrin::traceCall({"CreateKestrinGlobalEnvBuilder", std::to_string(appId)});
    return new (std::nothrow) kestrin::GlobalEnvBuilder(appId);
}

KESTRIN_API void DestroyKestrinGlobalEnvBuilder(KestrinGlobalEnvBuilderBase** builder) {
    kestrin::traceCall({"DestroyKestrinGlobalEnvBuilder"});
    if (builder != nullptr) {
        delete static_cast<kestrin::GlobalEnvBuilder*>(*builder);
        *builder = nullptr;
    }
}

KESTRIN_API KestrinEnvBuilderBase* CreateKestrinEnvBuilder(std::int64_t appId, const char* instanceName) {
    // Handled apart because neither the trace field nor the std::string can be made from a null
    // pointer; the trace line then carries only the app id.
    if (instanceName == nullptr) {
        kestrin::traceCall({"CreateKestrinEnvBuilder", std::to_string(appId)});
        return nullptr;
    }
    kestrin::traceCall({"CreateKestrinEnvBuilder", std::to_string(appId), instanceName});
    // Copying the name can run out of memory as well as the new itself, which a nothrow new would
    // not cover, so both end up here as null.
    try {
        return new kestrin::EnvBuilder(appId, instanceName);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

KESTRIN_API void DestroyKestrinEnvBuilder(KestrinEnvBuilderBase** builder) {
    kestrin::traceCall({"DestroyKestrinEnvBuilder"});
    if (builder != nullptr) {
        delete static_cast<kestrin::EnvBuilder*>(*builder);
        *builder = nullptr;
    }
}
}
