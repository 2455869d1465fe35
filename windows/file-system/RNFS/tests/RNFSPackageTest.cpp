// The package registers its module under the name the script calls.
#include "RNFS/ReactPackageProvider.h"

#include "testing/PackageChecks.h"

#include <gtest/gtest.h>

namespace {

using namespace tervalo::modules::testing;
using winrt::RNFS::ReactPackageProvider;

TEST(RNFSPackageTest, RegistersTheModuleByItsScriptName) {
    ExpectRegistersModule<ReactPackageProvider>("RNFSManager");
}

} // namespace
