// The process id is the caller's own, also in a child made after the first call.
#include "diagnostics/ProcessDiagnosticInfo.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using winrt::Windows::System::Diagnostics::ProcessDiagnosticInfo;

TEST(ProcessDiagnosticInfoTest, ReportsTheCallersOwnProcessId) {
    EXPECT_EQ(ProcessDiagnosticInfo::GetForCurrentProcess().ProcessId(),
              static_cast<std::uint32_t>(::getpid()));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool own = ProcessDiagnosticInfo::GetForCurrentProcess().ProcessId() ==
                   static_cast<std::uint32_t>(::getpid());
        ::_exit(own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
