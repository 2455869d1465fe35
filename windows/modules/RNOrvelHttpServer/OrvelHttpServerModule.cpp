// The script module "OrvelHttpServer".
#include "RNOrvelHttpServer/OrvelHttpServerModule.h"

namespace winrt::RNOrvelHttpServer {

void OrvelHttpServerModule::Register(Microsoft::ReactNative::IReactModuleBuilder&,
                                     const std::shared_ptr<OrvelHttpServerModule>&) {}

} // namespace winrt::RNOrvelHttpServer
