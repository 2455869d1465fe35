// The call trace: with TERVALO_KESTRIN_TRACE naming a file, each call into the library appends its name
// and arguments there, tab-separated, one line per call, so that tests can see what the caller did.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrin {

void traceCall(std::initializer_list<std::string_view> nameAndArguments);

// Tabs, line ends and backslashes written as \t, \n, \r and \\, so one record stays one line.
std::string escapeField(std::string_view text);

} // namespace kestrin
