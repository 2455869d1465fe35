// The script module "OrvelApplicationService".
#include "RNOrvelApplicationService/OrvelApplicationServiceModule.h"

namespace winrt::RNOrvelApplicationService {

void OrvelApplicationServiceModule::Register(Microsoft::ReactNative::IReactModuleBuilder&,
                                             const std::shared_ptr<OrvelApplicationServiceModule>&) {}

} // namespace winrt::RNOrvelApplicationService
