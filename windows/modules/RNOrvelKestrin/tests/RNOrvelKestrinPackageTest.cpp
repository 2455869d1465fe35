// The package registers its module under the name the script calls.
#include "RNOrvelKestrin/ReactPackageProvider.h"

#include "reactnative/JSValueConverter.h"

#include <gtest/gtest.h>

namespace {

using namespace winrt::Microsoft::ReactNative;

TEST(RNOrvelKestrinPackageTest, RegistersTheModuleByItsScriptName) {
    winrt::RNOrvelKestrin::ReactPackageProvider provider;
    IReactPackageBuilder builder;
    provider.CreatePackage(builder);
    ASSERT_EQ(builder.Modules().size(), 1u);
    EXPECT_EQ(builder.Modules()[0].Name, "OrvelKestrin");
    EXPECT_TRUE(builder.Modules()[0].Provider);
}

} // namespace
