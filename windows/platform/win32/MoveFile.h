// Stand-in for MoveFileExW: renames a file, replacing the target in one step when asked, as Windows does
// on one volume. Paths take "\" and "/" alike; errors go to GetLastError().
#pragma once

#include "win32/Win32.h"

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;

// Without MOVEFILE_REPLACE_EXISTING an existing target fails with ERROR_ALREADY_EXISTS. A folder as the
// target fails with ERROR_ACCESS_DENIED.
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
