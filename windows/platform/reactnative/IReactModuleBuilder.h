// What a module's builder routine registers with the host, in the order it registers it: initializers,
// constant providers, methods (promise, or returning nothing) and synchronous methods. Besides the raw
// delegates there are typed forms that read the arguments from a member function's parameter types.
#pragma once

#include "reactnative/IJSValueReader.h"
#include "reactnative/IJSValueWriter.h"
#include "reactnative/JSValueConverter.h"
#include "reactnative/ReactContext.h"
#include "reactnative/ReactPromise.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace winrt::Microsoft::ReactNative {

enum class MethodReturnType { Void, Promise };

// Reads the arguments in order, and for a promise method wraps writer, resolve and reject in a ReactPromise.
using MethodDelegate =
    std::function<void(IJSValueReader& inputReader, const IJSValueWriter& outputWriter,
                       const MethodResultCallback& resolve, const MethodResultCallback& reject)>;
// Reads the arguments and writes the one value the script receives at once.
using SyncMethodDelegate =
    std::function<void(IJSValueReader& inputReader, const IJSValueWriter& outputWriter)>;
// Adds named values to the constants object (IJSValueWriter::WriteProperty).
using ConstantProviderDelegate = std::function<void(const IJSValueWriter& constantWriter)>;
using InitializerDelegate = std::function<void(const ReactContext& reactContext)>;

enum class ModuleMemberKind { Initializer, ConstantProvider, Method, SyncMethod };

// One registration, as made. Name and ReturnType only mean something for methods.
struct ModuleMember {
    ModuleMemberKind Kind;
    std::string Name;
    MethodReturnType ReturnType = MethodReturnType::Void;
};

// Everything one builder routine registered.
struct ReactModuleDefinition {
    struct Method {
        std::string Name;
        ModuleMemberKind Kind; // Method or SyncMethod
        MethodReturnType ReturnType;
        MethodDelegate Delegate;
        SyncMethodDelegate SyncDelegate;
    };
    std::vector<ModuleMember> Members;
    std::vector<InitializerDelegate> Initializers;
    std::vector<ConstantProviderDelegate> ConstantProviders;
    std::vector<Method> Methods;
};

namespace detail {

template <typename T> struct PromiseTraits : std::false_type {};
template <typename T> struct PromiseTraits<ReactPromise<T>> : std::true_type {};

template <typename T> struct MemberTraits;
template <typename M, typename R, typename... A> struct MemberTraits<R (M::*)(A...)> {
    using Module = M;
    using Result = R;
    using Arguments = std::tuple<A...>;
};
template <typename M, typename R, typename... A>
struct MemberTraits<R (M::*)(A...) const> : MemberTraits<R (M::*)(A...)> {};

// The first count parameter types of a member, decayed, read in order (braced initialisation guarantees
// left-to-right evaluation); then no argument may be left over.
template <typename Arguments, size_t... I>
auto ReadArguments(IJSValueReader& reader, std::index_sequence<I...>) {
    using Values = std::tuple<std::decay_t<std::tuple_element_t<I, Arguments>>...>;
    static_assert((!(std::is_lvalue_reference_v<std::tuple_element_t<I, Arguments>> &&
                     !std::is_const_v<std::remove_reference_t<std::tuple_element_t<I, Arguments>>>)&&...),
                  "a module method takes its arguments by value or by const reference");
    Values values{ReadArgument<std::tuple_element_t<I, Values>>(reader)...};
    reader.ReadEnd();
    return values;
}

} // namespace detail

class IReactModuleBuilder {
public:
    explicit IReactModuleBuilder(std::string moduleName) : moduleName_(std::move(moduleName)) {}

    const std::string& ModuleName() const noexcept { return moduleName_; }

    // Each fails with std::invalid_argument on an empty delegate, an empty name or a name already used.
    void AddInitializer(InitializerDelegate initializer);
    void AddConstantProvider(ConstantProviderDelegate constantProvider);
    void AddMethod(std::string_view name, MethodReturnType returnType, MethodDelegate method);
    void AddSyncMethod(std::string_view name, SyncMethodDelegate method);

    // Typed method: `void M::f(A1, ..., An, ReactPromise<T>)` is a promise method reading A1..An;
    // `void M::f(A1, ..., An)` is a method returning nothing. The delegate keeps the module alive.
    template <typename M, typename Member>
    requires std::is_member_function_pointer_v<Member>
    void AddMethod(std::string_view name, std::shared_ptr<M> module, Member method);

    // Typed synchronous method: `R M::f(A1, ..., An)`; R is written with ToJSValue (void writes null).
    template <typename M, typename Member>
    requires std::is_member_function_pointer_v<Member>
    void AddSyncMethod(std::string_view name, std::shared_ptr<M> module, Member method);

    // Typed initializer: `void M::f(const ReactContext&)`.
    template <typename M, typename Member>
    requires std::is_member_function_pointer_v<Member>
    void AddInitializer(std::shared_ptr<M> module, Member initializer) {
        AddInitializer([module = std::move(module), initializer](const ReactContext& context) {
            (module.get()->*initializer)(context);
        });
    }

    // The registrations in the order made.
    const std::vector<ModuleMember>& Members() const noexcept { return definition_.Members; }
    ReactModuleDefinition TakeDefinition() { return std::move(definition_); }

private:
    void requireNewName(std::string_view name) const;

    std::string moduleName_;
    ReactModuleDefinition definition_;
};

template <typename M, typename Member>
requires std::is_member_function_pointer_v<Member>
void IReactModuleBuilder::AddMethod(std::string_view name, std::shared_ptr<M> module, Member method) {
    using Traits = detail::MemberTraits<Member>;
    using Arguments = typename Traits::Arguments;
    static_assert(std::is_void_v<typename Traits::Result>, "a method's result goes through its promise");
    constexpr size_t count = std::tuple_size_v<Arguments>;
    if constexpr (count > 0 &&
                  detail::PromiseTraits<std::decay_t<std::tuple_element_t<count - 1, Arguments>>>::value) {
        using Promise = std::decay_t<std::tuple_element_t<count - 1, Arguments>>;
        AddMethod(
            name, MethodReturnType::Promise,
            [module = std::move(module), method](IJSValueReader& reader, const IJSValueWriter& writer,
                                                 const MethodResultCallback& resolve,
                                                 const MethodResultCallback& reject) {
                auto values = detail::ReadArguments<Arguments>(reader, std::make_index_sequence<count - 1>());
                Promise promise(writer, resolve, reject);
                std::apply([&](auto&... value) { (module.get()->*method)(std::move(value)..., promise); },
                           values);
            });
    } else {
        AddMethod(
            name, MethodReturnType::Void,
            [module = std::move(module), method](IJSValueReader& reader, const IJSValueWriter&,
                                                 const MethodResultCallback&, const MethodResultCallback&) {
                auto values = detail::ReadArguments<Arguments>(reader, std::make_index_sequence<count>());
                std::apply([&](auto&... value) { (module.get()->*method)(std::move(value)...); }, values);
            });
    }
}

template <typename M, typename Member>
requires std::is_member_function_pointer_v<Member>
void IReactModuleBuilder::AddSyncMethod(std::string_view name, std::shared_ptr<M> module, Member method) {
    using Traits = detail::MemberTraits<Member>;
    using Arguments = typename Traits::Arguments;
    using Result = typename Traits::Result;
    AddSyncMethod(
        name, [module = std::move(module), method](IJSValueReader& reader, const IJSValueWriter& writer) {
            auto values = detail::ReadArguments<Arguments>(
                reader, std::make_index_sequence<std::tuple_size_v<Arguments>>());
            auto call = [&](auto&... value) { return (module.get()->*method)(std::move(value)...); };
            if constexpr (std::is_void_v<Result>) {
                std::apply(call, values);
                writer.WriteValue(JSValue());
            } else {
                writer.WriteValue(ToJSValue(std::apply(call, values)));
            }
        });
}

} // namespace winrt::Microsoft::ReactNative
