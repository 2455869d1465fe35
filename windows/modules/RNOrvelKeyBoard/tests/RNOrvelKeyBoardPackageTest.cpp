// The package registers its module under the name the script calls.
#include "RNOrvelKeyBoard/ReactPackageProvider.h"

#include "testing/PackageChecks.h"

#include <gtest/gtest.h>

namespace {

using namespace tervalo::modules::testing;
using winrt::RNOrvelKeyBoard::ReactPackageProvider;

TEST(RNOrvelKeyBoardPackageTest, RegistersTheModuleByItsScriptName) {
    ExpectRegistersModule<ReactPackageProvider>("OrvelKeyBoard");
}

} // namespace
