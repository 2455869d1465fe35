// Value sets: case-sensitive text keys mapped to boxed values, kept in insertion order.
// A ValueSet is a reference: copies share one set, as the platform's do, so even a const handle changes
// the set it refers to. Thread-safe.
#pragma once

#include "foundation/Inspectable.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace winrt::Windows::Foundation::Collections {

class ValueSet {
public:
    using Entry = std::pair<hstring, IInspectable>;

    ValueSet();

    // Adds a new key; fails (hresult_invalid_argument) when the key is present.
    void Add(const hstring& key, const IInspectable& value) const;
    // The indexer's assignment: inserts or replaces. Answers true when a value was replaced.
    bool Insert(const hstring& key, const IInspectable& value) const;
    // Reading a missing key fails (hresult_out_of_bounds).
    IInspectable Lookup(const hstring& key) const;
    IInspectable TryLookup(const hstring& key) const;
    bool HasKey(const hstring& key) const;
    bool Remove(const hstring& key) const;
    void Clear() const;
    size_t Size() const;
    // A snapshot of the entries in insertion order (a replaced value keeps its key's place).
    std::vector<Entry> Entries() const;

    friend bool operator==(const ValueSet& a, const ValueSet& b) noexcept { return a.impl_ == b.impl_; }

private:
    struct Impl {
        mutable std::mutex mutex;
        std::vector<Entry> entries;
    };
    std::shared_ptr<Impl> impl_;
};

} // namespace winrt::Windows::Foundation::Collections
