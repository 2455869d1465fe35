// Unix time stamps of the file-system module: seconds since 1970-01-01 00:00:00 UTC as a double.
#pragma once

#include "storage/FileTimes.h"

namespace winrt::RNFS {

// Whole seconds, rounded down (also before 1970).
double ConvertToUnixTimestamp(Windows::Storage::FileTime time);
// To the nearest millisecond. Not a finite number, or outside Windows' file times (1601 on), fails with
// an ArgumentException.
Windows::Storage::FileTime ConvertFromUnixTimestamp(double seconds);

} // namespace winrt::RNFS
