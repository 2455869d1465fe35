// The script module "OrvelKestrin".
#include "RNOrvelKestrin/OrvelKestrinModule.h"

namespace winrt::RNOrvelKestrin {

void OrvelKestrinModule::Register(Microsoft::ReactNative::IReactModuleBuilder&,
                                  const std::shared_ptr<OrvelKestrinModule>&) {}

} // namespace winrt::RNOrvelKestrin
