// The package registers its module under the name the script calls.
#include "RNOrvelKeyService/ReactPackageProvider.h"

#include "testing/PackageChecks.h"

#include <gtest/gtest.h>

namespace {

using namespace tervalo::modules::testing;
using winrt::RNOrvelKeyService::ReactPackageProvider;

TEST(RNOrvelKeyServicePackageTest, RegistersTheModuleByItsScriptName) {
    ExpectRegistersModule<ReactPackageProvider>("OrvelKeyService");
}

} // namespace
