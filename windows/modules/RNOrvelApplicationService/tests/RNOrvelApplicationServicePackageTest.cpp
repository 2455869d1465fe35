// The package registers its module under the name the script calls and the conversions of its error
// enumeration.
#include "RNOrvelApplicationService/ReactPackageProvider.h"

#include "RNOrvelApplicationService/OrvelApplicationServiceError.h"
#include "reactnative/IJSValueReader.h"
#include "reactnative/JSValueConverter.h"

#include <gtest/gtest.h>

namespace {

using namespace winrt::Microsoft::ReactNative;

template <typename E> E readOne() {
    IJSValueReader reader(JSValueArray{JSValue(std::int64_t{7})});
    return ReadArgument<E>(reader);
}

TEST(RNOrvelApplicationServicePackageTest, RegistersTheModuleByItsScriptName) {
    winrt::RNOrvelApplicationService::ReactPackageProvider provider;
    IReactPackageBuilder builder;
    provider.CreatePackage(builder);
    ASSERT_EQ(builder.Modules().size(), 1u);
    EXPECT_EQ(builder.Modules()[0].Name, "OrvelApplicationService");
    EXPECT_TRUE(builder.Modules()[0].Provider);
}

TEST(RNOrvelApplicationServicePackageTest, ErrorEnumerationCrossesAsItsNumber) {
    using winrt::RNOrvelApplicationService::OrvelApplicationServiceError;
    winrt::RNOrvelApplicationService::ReactPackageProvider provider;
    IReactPackageBuilder builder;
    provider.CreatePackage(builder);
    EXPECT_EQ(ToJSValue(OrvelApplicationServiceError::ReLaunchFailed).AsInt64(), -33);
    // Any integer reads back as that value, member or not.
    EXPECT_EQ(static_cast<std::int32_t>(readOne<OrvelApplicationServiceError>()), 7);
}

} // namespace
