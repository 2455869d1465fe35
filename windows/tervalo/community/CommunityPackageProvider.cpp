// A community package of the app package, activated by class name. Its module is outside the system and
// not shipped here: the provider registers nothing, so the app starts as it would with the real package.
#include "package/ActivationFactory.h"
#include "reactnative/IReactPackageProvider.h"

#include <cstring>
#include <memory>

namespace {

class CommunityPackageProvider : public winrt::Microsoft::ReactNative::IReactPackageProvider {
public:
    void CreatePackage(winrt::Microsoft::ReactNative::IReactPackageBuilder&) override {}
};

} // namespace

extern "C" __attribute__((visibility("default"))) winrt::hresult
TervaloActivateInstance(const char* activatableClassId, winrt::Windows::Foundation::IInspectable* instance) {
    if (activatableClassId == nullptr || instance == nullptr ||
        std::strcmp(activatableClassId, TERVALO_ACTIVATABLE_CLASS) != 0) {
        return winrt::CLASS_E_CLASSNOTAVAILABLE;
    }
    *instance = winrt::Windows::Foundation::IInspectable::from(
        std::static_pointer_cast<winrt::Microsoft::ReactNative::IReactPackageProvider>(
            std::make_shared<CommunityPackageProvider>()));
    return 0;
}
