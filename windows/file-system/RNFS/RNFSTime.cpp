// Conversions between file times and Unix time stamps.
#include "RNFS/RNFSTime.h"

#include "storage/FileFailure.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace winrt::RNFS {

using namespace std::chrono;
using Windows::Storage::FileTime;

// Floors instead of casting, because a cast truncates toward zero: -0.5 s must give -1, not 0.
double ConvertToUnixTimestamp(FileTime time) {
    return static_cast<double>(floor<seconds>(time.time_since_epoch()).count());
}

FileTime ConvertFromUnixTimestamp(double seconds) {
    // 1601-01-01 and the last FILETIME tick, in milliseconds since 1970.
    constexpr double kFirst = -11644473600000.0;
    constexpr double kLast = 910692730085477.0;
    // NaN compares false with both bounds, so without this test it would pass the range check and
    // reach the integer cast.
    if (!std::isfinite(seconds)) {
        throw Windows::Storage::ArgumentException("Value to add was out of range. (Parameter 'value')");
    }
    // Rounding comes before the range check, so the value tested is exactly the one converted:
    // 1.0004 s becomes 1000 ms.
    double milliseconds = std::round(seconds * 1000.0);
    if (milliseconds < kFirst || milliseconds > kLast) {
        throw Windows::Storage::ArgumentException(
            "The added or subtracted value results in an un-representable DateTime. (Parameter 'value')");
    }
    return FileTime(duration_cast<FileTime::duration>(
        duration<std::int64_t, std::milli>(static_cast<std::int64_t>(milliseconds))));
}

} // namespace winrt::RNFS
