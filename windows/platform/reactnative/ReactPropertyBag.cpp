// The property bag: one lock over a map from (namespace, local name) to object.
#include "reactnative/ReactPropertyBag.h"

#include <map>
#include <mutex>
#include <utility>

namespace winrt::Microsoft::ReactNative {

using Windows::Foundation::IInspectable;

// Stores objects in an ordered map that all copies of a bag reach through one shared State. Names
// are plain values: the helper functions build them, and keyOf turns them into map keys at each
// access. Null is never stored, so a null from Get means that there is no entry. The mutex is not
// recursive, so code supplied by the caller must run outside it.
struct IReactPropertyBag::State {
    std::mutex mutex;
    std::map<std::pair<hstring, hstring>, IInspectable> values;
};

namespace {

// Both parts count: the same local name in two namespaces gives two separate entries.
std::pair<hstring, hstring> keyOf(const IReactPropertyName& name) {
    return {name.Namespace().NamespaceName(), name.LocalName()};
}

} // namespace

IReactPropertyBag::IReactPropertyBag() : state_(std::make_shared<State>()) {}

IInspectable IReactPropertyBag::Get(const IReactPropertyName& name) const {
    std::scoped_lock lock(state_->mutex);
    auto found = state_->values.find(keyOf(name));
    return found == state_->values.end() ? IInspectable() : found->second;
}

IInspectable IReactPropertyBag::GetOrCreate(const IReactPropertyName& name,
                                            const std::function<IInspectable()>& createValue) const {
    if (IInspectable existing = Get(name)) {
        return existing;
    }
    // Runs unlocked so that createValue may itself use the bag.
    IInspectable created = createValue ? createValue() : IInspectable();
    if (!created) {
        return created;
    }
    std::scoped_lock lock(state_->mutex);
    // Another thread may have stored an object since the Get above. try_emplace then keeps that
    // one, and both callers receive it while the object created here is dropped.
    auto [entry, inserted] = state_->values.try_emplace(keyOf(name), created);
    return entry->second;
}

IInspectable IReactPropertyBag::Set(const IReactPropertyName& name, IInspectable value) const {
    // With A stored, Set(name, B) returns A, Set(name, null) then returns B and erases the entry,
    // and a further Set(name, null) returns null and adds nothing.
    IInspectable previous;
    std::scoped_lock lock(state_->mutex);
    auto found = state_->values.find(keyOf(name));
    if (found != state_->values.end()) {
        previous = std::move(found->second);
        if (value) {
            found->second = std::move(value);
        } else {
            state_->values.erase(found);
        }
        return previous;
    }
    if (value) {
        state_->values.emplace(keyOf(name), std::move(value));
    }
    return previous;
}

IReactPropertyNamespace ReactPropertyBagHelper::GlobalNamespace() {
    return IReactPropertyNamespace();
}

IReactPropertyNamespace ReactPropertyBagHelper::GetNamespace(const hstring& namespaceName) {
    return IReactPropertyNamespace(namespaceName);
}

IReactPropertyNamespace ReactPropertyBagHelper::GetNamespace(std::string_view namespaceName) {
    // Converted to hstring, so narrow and wide spellings of the same name reach the same entry.
    return IReactPropertyNamespace(to_hstring(namespaceName));
}

IReactPropertyName ReactPropertyBagHelper::GetName(const IReactPropertyNamespace& ns,
                                                   const hstring& localName) {
    return IReactPropertyName(ns, localName);
}

IReactPropertyName ReactPropertyBagHelper::GetName(const IReactPropertyNamespace& ns,
                                                   std::string_view localName) {
    return IReactPropertyName(ns, to_hstring(localName));
}

// Each call gives a separate bag, unequal to any other even when the contents match.
IReactPropertyBag ReactPropertyBagHelper::CreatePropertyBag() {
    return IReactPropertyBag();
}

} // namespace winrt::Microsoft::ReactNative
