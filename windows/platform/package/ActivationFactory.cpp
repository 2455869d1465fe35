// Activation by class name from the libraries the package declares.
#include "package/ActivationFactory.h"

#include "package/Package.h"
#include "win32/Win32.h"

#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>

namespace winrt {
namespace {

// Activation finds a class name in the current package's manifest, loads the library declared for
// it and calls that library's exported function to make the instance. RoActivateInstance does the
// lookup and the call, while load keeps one handle per path in a process-wide map guarded by a
// mutex. An undeclared class, an unloadable library and a library that yields no object end in
// three different error codes.
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
std::mutex librariesMutex;
// Loaded once and never unloaded: objects they made may live until the process ends.
std::map<std::string, void*> libraries;

void* load(const std::string& path, const std::string& className) {
    std::scoped_lock lock(librariesMutex);
    if (auto found = libraries.find(path); found != libraries.end()) {
        return found->second;
    }
    // RTLD_NOW makes unresolved functions fail here rather than at a later call. A failed load is
    // not remembered, so the next activation of the class tries again.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        throw hresult_error(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
                            "Can't activate " + className + ": can't load " + path + ": " +
                                (why != nullptr ? why : "unknown error"));
    }
    libraries.emplace(path, handle);
    return handle;
}

} // namespace

Windows::Foundation::IInspectable RoActivateInstance(std::string_view activatableClassId) {
    std::string className(activatableClassId);
    auto package = Windows::ApplicationModel::Package::Current();
    std::string library;
    // The first matching entry wins when the manifest lists a class twice.
    for (const auto& [id, path] : package.Manifest().activatableClasses) {
        if (id == className) {
            library = path;
            break;
        }
    }
    if (library.empty()) {
        throw hresult_error(REGDB_E_CLASSNOTREG,
                            "Can't activate " + className + ": the package declares no such class");
    }
    std::string path = to_string(package.InstalledLocation().Path()) + "/" + library;
    void* handle = load(path, className);
    auto activate = reinterpret_cast<ActivateInstanceFunction>(::dlsym(handle, kActivateInstanceSymbol));
    Windows::Foundation::IInspectable instance;
    // The order matters: the symbol must exist before it is called. A success code with an empty
    // instance counts as failure too.
    if (activate == nullptr || activate(className.c_str(), &instance) < 0 || !instance) {
        throw hresult_error(CLASS_E_CLASSNOTAVAILABLE,
                            "Can't activate " + className + ": " + path + " does not make it");
    }
    return instance;
}

} // namespace winrt
