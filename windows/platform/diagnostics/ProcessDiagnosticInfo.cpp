// The calling process's diagnostic information.
#include "diagnostics/ProcessDiagnosticInfo.h"

#include <unistd.h>

namespace winrt::Windows::System::Diagnostics {

ProcessDiagnosticInfo ProcessDiagnosticInfo::GetForCurrentProcess() {
    return ProcessDiagnosticInfo(static_cast<std::uint32_t>(::getpid()));
}

} // namespace winrt::Windows::System::Diagnostics
