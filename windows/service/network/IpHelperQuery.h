// Reads a whole IP Helper table: asks for the size, then fills a buffer of that size and some room to
// spare, again while the table grows between the two calls.
#pragma once

#include "winsock/IpHelper.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace tervalo::service {

template <class Row> struct IpHelperRows {
    DWORD error = NO_ERROR;
    std::vector<Row> rows;
};

// call(table, size) is one IP Helper call with its order argument bound.
template <class Table, class Row, class Call> IpHelperRows<Row> queryIpHelperTable(Call call) {
    IpHelperRows<Row> result;
    ULONG size = 0;
    result.error = call(nullptr, &size);
    std::vector<std::byte> buffer;
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts && result.error == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        // On a busy machine connections come and go (through TIME_WAIT) between two calls: a buffer of
        // exactly the size named is often too small again by the time it is filled.
        std::size_t spare = size / 4 + 64 * sizeof(Row);
        buffer.assign(size + spare, std::byte{});
        size = static_cast<ULONG>(buffer.size());
        result.error = call(reinterpret_cast<Table*>(buffer.data()), &size);
    }
    if (result.error != NO_ERROR || buffer.size() < offsetof(Table, table)) {
        return result;
    }
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    std::size_t count = table->dwNumEntries;
    // The rows lie behind the count, in the buffer the call filled.
    if (offsetof(Table, table) + count * sizeof(Row) > buffer.size()) {
        result.error = ERROR_INVALID_DATA;
        return result;
    }
    result.rows.resize(count);
    if (count > 0) {
        std::memcpy(result.rows.data(), buffer.data() + offsetof(Table, table), count * sizeof(Row));
    }
    return result;
}

} // namespace tervalo::service
