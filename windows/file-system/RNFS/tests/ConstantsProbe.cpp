// Test helper: prints the names of RNFSManager's constants, one a line, as this process (and user) sees them.
#include "RNFS/ReactPackageProvider.h"

#include "reactnative/ReactInstance.h"

#include <cstdio>

int main() {
    using namespace winrt::Microsoft::ReactNative;
    ReactInstanceSettings settings;
    settings.PackageProviders().push_back(std::make_shared<winrt::RNFS::ReactPackageProvider>());
    auto instance = ReactInstance::Create(settings);
    for (const auto& [name, value] : instance->Constants("RNFSManager")) {
        std::printf("%s\n", name.c_str());
    }
    instance->Unload();
    return 0;
}
