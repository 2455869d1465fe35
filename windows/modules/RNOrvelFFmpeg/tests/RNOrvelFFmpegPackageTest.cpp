// The package registers its module under the name the script calls and its error enumeration's conversions.
#include "RNOrvelFFmpeg/ReactPackageProvider.h"

#include "RNOrvelFFmpeg/OrvelFFmpegError.h"
#include "testing/PackageChecks.h"

#include <gtest/gtest.h>

namespace {

using namespace tervalo::modules::testing;
using winrt::RNOrvelFFmpeg::ReactPackageProvider;

TEST(RNOrvelFFmpegPackageTest, RegistersTheModuleByItsScriptName) {
    ExpectRegistersModule<ReactPackageProvider>("OrvelFFmpeg");
}

TEST(RNOrvelFFmpegPackageTest, ErrorEnumerationCrossesAsItsNumber) {
    ExpectEnumCrossesAsNumber<ReactPackageProvider>(
        winrt::RNOrvelFFmpeg::OrvelFFmpegError::FetchVideoThumbnailFailed, -102);
}

} // namespace
