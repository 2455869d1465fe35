// The package registers its module under the name the script calls.
#include "RNOrvelKeyBoard/ReactPackageProvider.h"

#include "reactnative/JSValueConverter.h"

#include <gtest/gtest.h>

namespace {

using namespace winrt::Microsoft::ReactNative;

TEST(RNOrvelKeyBoardPackageTest, RegistersTheModuleByItsScriptName) {
    winrt::RNOrvelKeyBoard::ReactPackageProvider provider;
    IReactPackageBuilder builder;
    provider.CreatePackage(builder);
    ASSERT_EQ(builder.Modules().size(), 1u);
    EXPECT_EQ(builder.Modules()[0].Name, "OrvelKeyBoard");
    EXPECT_TRUE(builder.Modules()[0].Provider);
}

} // namespace
