// The package registers its module under the name the script calls.
#include "RNFS/ReactPackageProvider.h"

#include "reactnative/JSValueConverter.h"

#include <gtest/gtest.h>

namespace {

using namespace winrt::Microsoft::ReactNative;

TEST(RNFSPackageTest, RegistersTheModuleByItsScriptName) {
    winrt::RNFS::ReactPackageProvider provider;
    IReactPackageBuilder builder;
    provider.CreatePackage(builder);
    ASSERT_EQ(builder.Modules().size(), 1u);
    EXPECT_EQ(builder.Modules()[0].Name, "RNFSManager");
    EXPECT_TRUE(builder.Modules()[0].Provider);
}

} // namespace
