// What every package's provider must do, checked the same way for each: register its module under the name
// the script calls, and let its enumerations cross to the script as their numbers, whatever the number.
#pragma once

#include "reactnative/IJSValueReader.h"
#include "reactnative/IReactPackageProvider.h"
#include "reactnative/JSValueConverter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace tervalo::modules::testing {

template <typename Provider> void ExpectRegistersModule(std::string_view moduleName) {
    Provider provider;
    winrt::Microsoft::ReactNative::IReactPackageBuilder builder;
    provider.CreatePackage(builder);
    ASSERT_EQ(builder.Modules().size(), 1u);
    EXPECT_EQ(builder.Modules()[0].Name, moduleName);
    EXPECT_TRUE(builder.Modules()[0].Provider);
}

template <typename Provider, typename E> void ExpectEnumCrossesAsNumber(E member, std::int64_t value) {
    using namespace winrt::Microsoft::ReactNative;
    Provider provider;
    IReactPackageBuilder builder;
    provider.CreatePackage(builder);
    EXPECT_EQ(ToJSValue(member).AsInt64(), value);
    // Any integer reads back as that value, member or not.
    IJSValueReader reader(JSValueArray{JSValue(std::int64_t{7})});
    EXPECT_EQ(static_cast<std::int64_t>(ReadArgument<E>(reader)), 7);
}

} // namespace tervalo::modules::testing
