// The package registers its module under the name the script calls and its error enumeration's conversions.
#include "RNOrvelApplicationService/ReactPackageProvider.h"

#include "RNOrvelApplicationService/OrvelApplicationServiceError.h"
#include "testing/PackageChecks.h"

#include <gtest/gtest.h>

namespace {

using namespace tervalo::modules::testing;
using winrt::RNOrvelApplicationService::ReactPackageProvider;

TEST(RNOrvelApplicationServicePackageTest, RegistersTheModuleByItsScriptName) {
    ExpectRegistersModule<ReactPackageProvider>("OrvelApplicationService");
}

TEST(RNOrvelApplicationServicePackageTest, ErrorEnumerationCrossesAsItsNumber) {
    ExpectEnumCrossesAsNumber<ReactPackageProvider>(
        winrt::RNOrvelApplicationService::OrvelApplicationServiceError::ReLaunchFailed, -33);
}

} // namespace
