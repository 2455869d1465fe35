// The module builder: records registrations in order and refuses empty or repeated ones.
#include "reactnative/IReactModuleBuilder.h"

#include <algorithm>
#include <stdexcept>

namespace winrt::Microsoft::ReactNative {

// Collects a module's registrations into definition_, checking each one before anything is stored,
// so a refused registration leaves no trace. Each accepted one is written twice: the delegate goes
// into the list for its kind, and a row in Members keeps the order across kinds. Promise, void and
// synchronous methods share the Methods list, so a name used by one is taken for the others too.
// The typed templates in the header wrap a member function in a delegate and end up in these same
// functions.
void IReactModuleBuilder::requireNewName(std::string_view name) const {
    if (name.empty()) {
        throw std::invalid_argument(moduleName_ + ": a method needs a name");
    }
    bool taken = std::any_of(definition_.Methods.begin(), definition_.Methods.end(),
                             [&](const auto& method) { return method.Name == name; });
    if (taken) {
        throw std::invalid_argument(moduleName_ + ": the method \"" + std::string(name) +
                                    "\" is registered twice");
    }
}

void IReactModuleBuilder::AddInitializer(InitializerDelegate initializer) {
    if (!initializer) {
        throw std::invalid_argument(moduleName_ + ": an empty initializer");
    }
    definition_.Initializers.push_back(std::move(initializer));
    // The empty name and Void only fill the row; initializers have no name, so several may be
    // registered.
    definition_.Members.push_back({ModuleMemberKind::Initializer, "", MethodReturnType::Void});
}

void IReactModuleBuilder::AddConstantProvider(ConstantProviderDelegate constantProvider) {
    if (!constantProvider) {
        throw std::invalid_argument(moduleName_ + ": an empty constant provider");
    }
    definition_.ConstantProviders.push_back(std::move(constantProvider));
    definition_.Members.push_back({ModuleMemberKind::ConstantProvider, "", MethodReturnType::Void});
}

void IReactModuleBuilder::AddMethod(std::string_view name, MethodReturnType returnType,
                                    MethodDelegate method) {
    // The name is checked first, so the message for an empty delegate can already name the method.
    requireNewName(name);
    if (!method) {
        throw std::invalid_argument(moduleName_ + "." + std::string(name) + ": an empty method delegate");
    }
    // The synchronous delegate stays empty; Kind tells which of the two may be called.
    definition_.Methods.push_back(
        {std::string(name), ModuleMemberKind::Method, returnType, std::move(method), {}});
    definition_.Members.push_back({ModuleMemberKind::Method, std::string(name), returnType});
}

void IReactModuleBuilder::AddSyncMethod(std::string_view name, SyncMethodDelegate method) {
    requireNewName(name);
    if (!method) {
        throw std::invalid_argument(moduleName_ + "." + std::string(name) + ": an empty method delegate");
    }
    // Here the promise-style delegate is the empty one, and Void is a filler: the value goes
    // through the writer.
    definition_.Methods.push_back(
        {std::string(name), ModuleMemberKind::SyncMethod, MethodReturnType::Void, {}, std::move(method)});
    definition_.Members.push_back({ModuleMemberKind::SyncMethod, std::string(name), MethodReturnType::Void});
}

} // namespace winrt::Microsoft::ReactNative
