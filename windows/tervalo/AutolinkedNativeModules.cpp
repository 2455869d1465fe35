// The app's linked packages.
#include "tervalo/AutolinkedNativeModules.h"

#include "RNFS/ReactPackageProvider.h"
#include "RNOrvelApplicationService/ReactPackageProvider.h"
#include "RNOrvelFFmpeg/ReactPackageProvider.h"
#include "RNOrvelHttpServer/ReactPackageProvider.h"
#include "RNOrvelKestrin/ReactPackageProvider.h"
#include "RNOrvelKeyBoard/ReactPackageProvider.h"
#include "RNOrvelKeyService/ReactPackageProvider.h"
#include "community/ReactNativeDocumentPicker.h"
#include "package/ActivationFactory.h"

namespace winrt::Microsoft::ReactNative {
namespace {

// Builds the list of package providers for the host, in a fixed order. Some providers are
// constructed directly, while the community packages are activated by class name through the
// helper here, which checks that the activated object really is a provider. The list is only
// appended to, so entries already in it stay in front. The first activation that fails throws out
// of the registration and leaves the providers added before it in the vector.
std::shared_ptr<IReactPackageProvider> activate(std::string_view className) {
    auto instance = RoActivateInstance(className);
    auto provider = instance.try_as<IReactPackageProvider>();
    // A class can activate and still not implement the provider interface; without this check a
    // null pointer would land in the list and fail later, far from the class name that explains
    // it.
    if (!provider) {
        throw hresult_error(E_NOINTERFACE, std::string(className) + " is not a package provider");
    }
    return provider;
}

} // namespace

void RegisterAutolinkedNativeModulePackages(
    std::vector<std::shared_ptr<IReactPackageProvider>>& packageProviders) {
    packageProviders.push_back(std::make_shared<RNOrvelApplicationService::ReactPackageProvider>());
    packageProviders.push_back(std::make_shared<RNOrvelFFmpeg::ReactPackageProvider>());
    packageProviders.push_back(std::make_shared<RNOrvelHttpServer::ReactPackageProvider>());
    packageProviders.push_back(std::make_shared<RNOrvelKeyBoard::ReactPackageProvider>());
    packageProviders.push_back(std::make_shared<RNOrvelKeyService::ReactPackageProvider>());
    packageProviders.push_back(std::make_shared<RNOrvelKestrin::ReactPackageProvider>());
    packageProviders.push_back(activate("ReactNativeAsyncStorage.ReactPackageProvider"));
    packageProviders.push_back(activate("ReactNativeNetInfo.ReactPackageProvider"));
    packageProviders.push_back(activate("progress_view.ReactPackageProvider"));
    packageProviders.push_back(activate("RNCConfig.ReactPackageProvider"));
    packageProviders.push_back(activate("RNDeviceInfoCPP.ReactPackageProvider"));
    packageProviders.push_back(std::make_shared<ReactNativeDocumentPicker::ReactPackageProvider>());
    packageProviders.push_back(std::make_shared<RNFS::ReactPackageProvider>());
    packageProviders.push_back(activate("RNLocalize.ReactPackageProvider"));
}

} // namespace winrt::Microsoft::ReactNative
