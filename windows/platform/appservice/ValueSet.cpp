// Value sets over a small ordered vector: messages hold a handful of keys.
#include "appservice/ValueSet.h"

#include "foundation/Errors.h"

#include <algorithm>

namespace winrt::Windows::Foundation::Collections {

// Stores a set's entries in one vector guarded by one mutex, both held in a block that copies of
// the set share. Each operation takes the lock and, where it needs a key, scans from the front, so
// the cost grows with the number of entries. Add refuses a present key and Insert replaces its
// value within the same locked scan, which keeps keys unique and lets lookups stop at the first
// match.
ValueSet::ValueSet() : impl_(std::make_shared<Impl>()) {}

void ValueSet::Add(const hstring& key, const IInspectable& value) const {
    std::scoped_lock lock(impl_->mutex);
    auto& entries = impl_->entries;
    if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.first == key; })) {
        throw hresult_invalid_argument("An item with the same key has already been added: " + to_string(key));
    }
    entries.emplace_back(key, value);
}

bool ValueSet::Insert(const hstring& key, const IInspectable& value) const {
    std::scoped_lock lock(impl_->mutex);
    for (auto& entry : impl_->entries) {
        if (entry.first == key) {
            entry.second = value;
            return true;
        }
    }
    impl_->entries.emplace_back(key, value);
    return false;
}

IInspectable ValueSet::Lookup(const hstring& key) const {
    std::scoped_lock lock(impl_->mutex);
    for (const auto& entry : impl_->entries) {
        if (entry.first == key) {
            return entry.second;
        }
    }
    throw hresult_out_of_bounds("The key is not present: " + to_string(key));
}

IInspectable ValueSet::TryLookup(const hstring& key) const {
    std::scoped_lock lock(impl_->mutex);
    for (const auto& entry : impl_->entries) {
        if (entry.first == key) {
            return entry.second;
        }
    }
    // A key stored with a null value gives this same answer; HasKey tells the two cases apart.
    return nullptr;
}

bool ValueSet::HasKey(const hstring& key) const {
    std::scoped_lock lock(impl_->mutex);
    return std::any_of(impl_->entries.begin(), impl_->entries.end(),
                       [&](const Entry& e) { return e.first == key; });
}

bool ValueSet::Remove(const hstring& key) const {
    std::scoped_lock lock(impl_->mutex);
    // Keys are unique, so at most one entry goes, and the rest keep their order.
    return std::erase_if(impl_->entries, [&](const Entry& e) { return e.first == key; }) > 0;
}

void ValueSet::Clear() const {
    std::scoped_lock lock(impl_->mutex);
    impl_->entries.clear();
}

size_t ValueSet::Size() const {
    std::scoped_lock lock(impl_->mutex);
    return impl_->entries.size();
}

std::vector<ValueSet::Entry> ValueSet::Entries() const {
    std::scoped_lock lock(impl_->mutex);
    // The copy is made under the lock, so a caller can walk it while other threads change the set.
    return impl_->entries;
}

} // namespace winrt::Windows::Foundation::Collections
