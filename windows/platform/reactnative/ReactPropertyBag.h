// The instance's property bag: objects of any kind (IInspectable) stored under a key made of a namespace
// and a local name. Copies of a bag share its contents; every operation is safe from any thread.
#pragma once

#include "foundation/Inspectable.h"
#include "foundation/hstring.h"

#include <functional>
#include <memory>
#include <string_view>

namespace winrt::Microsoft::ReactNative {

class IReactPropertyNamespace {
public:
    IReactPropertyNamespace() = default;
    explicit IReactPropertyNamespace(hstring name) : name_(std::move(name)) {}
    hstring NamespaceName() const { return name_; }
    friend bool operator==(const IReactPropertyNamespace&, const IReactPropertyNamespace&) = default;

private:
    hstring name_;
};

class IReactPropertyName {
public:
    IReactPropertyName(IReactPropertyNamespace ns, hstring localName)
        : namespace_(std::move(ns)), localName_(std::move(localName)) {}
    IReactPropertyNamespace Namespace() const { return namespace_; }
    hstring LocalName() const { return localName_; }
    friend bool operator==(const IReactPropertyName&, const IReactPropertyName&) = default;

private:
    IReactPropertyNamespace namespace_;
    hstring localName_;
};

class IReactPropertyBag {
public:
    // A new, empty bag.
    IReactPropertyBag();

    // The stored object, or null.
    Windows::Foundation::IInspectable Get(const IReactPropertyName& name) const;
    // The stored object; when there is none, the one that createValue makes is stored and returned
    // (createValue runs outside the bag's lock; when two threads race, the first stored wins).
    Windows::Foundation::IInspectable
    GetOrCreate(const IReactPropertyName& name,
                const std::function<Windows::Foundation::IInspectable()>& createValue) const;
    // Stores value (null removes the entry) and returns the previous object, or null.
    Windows::Foundation::IInspectable Set(const IReactPropertyName& name,
                                          Windows::Foundation::IInspectable value) const;

    // Two handles to one bag are equal.
    friend bool operator==(const IReactPropertyBag& a, const IReactPropertyBag& b) noexcept {
        return a.state_ == b.state_;
    }

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct ReactPropertyBagHelper {
    static IReactPropertyNamespace GlobalNamespace();
    static IReactPropertyNamespace GetNamespace(const hstring& namespaceName);
    static IReactPropertyNamespace GetNamespace(std::string_view namespaceName);
    static IReactPropertyName GetName(const IReactPropertyNamespace& ns, const hstring& localName);
    static IReactPropertyName GetName(const IReactPropertyNamespace& ns, std::string_view localName);
    static IReactPropertyBag CreatePropertyBag();
};

} // namespace winrt::Microsoft::ReactNative
