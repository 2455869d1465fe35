// The package registers its module under the name the script calls and its error enumeration's conversions.
#include "RNOrvelHttpServer/ReactPackageProvider.h"

#include "RNOrvelHttpServer/OrvelHttpServerError.h"
#include "testing/PackageChecks.h"

#include <gtest/gtest.h>

namespace {

using namespace tervalo::modules::testing;
using winrt::RNOrvelHttpServer::ReactPackageProvider;

TEST(RNOrvelHttpServerPackageTest, RegistersTheModuleByItsScriptName) {
    ExpectRegistersModule<ReactPackageProvider>("OrvelHttpServer");
}

TEST(RNOrvelHttpServerPackageTest, ErrorEnumerationCrossesAsItsNumber) {
    ExpectEnumCrossesAsNumber<ReactPackageProvider>(
        winrt::RNOrvelHttpServer::OrvelHttpServerError::StartTCPServerFailed, -40);
}

} // namespace
