// The package registers its module under the name the script calls.
#include "RNOrvelKestrin/ReactPackageProvider.h"

#include "testing/PackageChecks.h"

#include <gtest/gtest.h>

namespace {

using namespace tervalo::modules::testing;
using winrt::RNOrvelKestrin::ReactPackageProvider;

TEST(RNOrvelKestrinPackageTest, RegistersTheModuleByItsScriptName) {
    ExpectRegistersModule<ReactPackageProvider>("OrvelKestrin");
}

} // namespace
