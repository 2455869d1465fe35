// exists with the real TervaloService's connection in the property bag, once the service has gone: a
// reply that is not Success resolves false, not a local answer and not a rejection.
#include "RNFS/ReactPackageProvider.h"

#include "ServiceRequestClient/ServiceRequestClient.h"
#include "reactnative/ReactInstance.h"
#include "testing/ServiceProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace winrt::Microsoft::ReactNative;
using namespace std::chrono_literals;

TEST(RNFSServiceTest, ExistsResolvesFalseWhenTheServiceCannotAnswer) {
    tervalo::testing::TempFolder folder;
    const std::string root = folder.path().string();
    tervalo::testing::writeFile(root + "/note.txt", "x");
    {
        tervalo::service::testing::ServiceProcess service;
        auto connection = service.waitForConnection();
        ASSERT_TRUE(connection);
        ReactInstanceSettings settings;
        settings.PackageProviders().push_back(std::make_shared<winrt::RNFS::ReactPackageProvider>());
        settings.Properties().Set(tervalo::modules::SharedConnectionPropertyName(),
                                  winrt::box_value(connection));
        auto instance = ReactInstance::Create(settings);
        service.closeConnection();
        ASSERT_TRUE(service.waitForExit(15s));
        auto result = instance->CallMethod("RNFSManager", "exists", {root + "/note.txt"}).Wait(60s);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->Outcome, CallOutcome::Resolved)
            << result->Error.Code << " " << result->Error.Message;
        EXPECT_EQ(result->Value, JSValue(false));
        instance->Unload();
    }
}

} // namespace
