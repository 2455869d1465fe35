// What the app may learn about its own process: here only its process id, as Windows reports it.
#pragma once

#include <cstdint>

namespace winrt::Windows::System::Diagnostics {

class ProcessDiagnosticInfo {
public:
    static ProcessDiagnosticInfo GetForCurrentProcess();

    std::uint32_t ProcessId() const noexcept { return processId_; }

private:
    explicit ProcessDiagnosticInfo(std::uint32_t processId) : processId_(processId) {}
    std::uint32_t processId_;
};

} // namespace winrt::Windows::System::Diagnostics
