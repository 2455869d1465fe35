// The script module "OrvelKeyBoard".
#include "RNOrvelKeyBoard/OrvelKeyBoardModule.h"

namespace winrt::RNOrvelKeyBoard {

void OrvelKeyBoardModule::Register(Microsoft::ReactNative::IReactModuleBuilder&,
                                   const std::shared_ptr<OrvelKeyBoardModule>&) {}

} // namespace winrt::RNOrvelKeyBoard
