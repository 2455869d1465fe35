// The script module "OrvelFFmpeg".
#include "RNOrvelFFmpeg/OrvelFFmpegModule.h"

namespace winrt::RNOrvelFFmpeg {

void OrvelFFmpegModule::Register(Microsoft::ReactNative::IReactModuleBuilder&,
                                 const std::shared_ptr<OrvelFFmpegModule>&) {}

} // namespace winrt::RNOrvelFFmpeg
