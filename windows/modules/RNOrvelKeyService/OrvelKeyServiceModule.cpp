// The script module "OrvelKeyService".
#include "RNOrvelKeyService/OrvelKeyServiceModule.h"

namespace winrt::RNOrvelKeyService {

void OrvelKeyServiceModule::Register(Microsoft::ReactNative::IReactModuleBuilder&,
                                     const std::shared_ptr<OrvelKeyServiceModule>&) {}

} // namespace winrt::RNOrvelKeyService
