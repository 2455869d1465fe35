// The script module "OrvelKeyService". It keeps no state: the keys live in the settings file only.
#include "RNOrvelKeyService/OrvelKeyServiceModule.h"

#include "RNOrvelKeyService/KeyConfiguration.h"
#include "win32/Win32.h"

#include <stdexcept>
#include <string>

namespace winrt::RNOrvelKeyService {

namespace {

void debugLine(const std::string& text) {
    OutputDebugStringA(("OrvelKeyService: " + text + "\n").c_str());
}

} // namespace

void OrvelKeyServiceModule::Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                                     const std::shared_ptr<OrvelKeyServiceModule>&) {
    builder.AddConstantProvider(&OrvelKeyServiceModule::ConstantsViaConstantsProvider);
}

void OrvelKeyServiceModule::ConstantsViaConstantsProvider(
    const Microsoft::ReactNative::IJSValueWriter& constantWriter) {
    std::string path = KeyConfigurationPath();
    Json::Value configuration;
    try {
        configuration = LoadKeyConfiguration(path);
    } catch (const std::exception& error) {
        debugLine(std::string("key settings not loaded, \"mainland\" and \"overseas\" left out: ") +
                  error.what());
        return;
    }
    for (const char* region : {"mainland", "overseas"}) {
        if (!configuration.isMember(region)) {
            debugLine(path + ": no \"" + region + "\" member, the constant \"" + region + "\" left out");
            continue;
        }
        constantWriter.WriteProperty(region, ToJSValue(configuration[region]));
    }
}

} // namespace winrt::RNOrvelKeyService
