// The script module "OrvelApplicationService": starts the desktop service, forwards application and shell
// requests to it, answers the user's folder name, and turns the app's notifications into script events.
// It is the notification centre's only observer.
#pragma once

#include "NotificationCenterService/NotificationCenterProtocol.h"
#include "ServiceRequestClient/ServiceRequestClient.h"
#include "reactnative/IReactModuleBuilder.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winrt::RNOrvelApplicationService {

class OrvelApplicationServiceModule : public NotificationCenterService::NotificationCenterProtocol,
                                      public std::enable_shared_from_this<OrvelApplicationServiceModule> {
public:
    // Registers the ten methods, then the three event initializers and the module's own.
    static void Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                         const std::shared_ptr<OrvelApplicationServiceModule>& module);

    void Initialize(const Microsoft::ReactNative::ReactContext& reactContext);

    void CloseWindow(Microsoft::ReactNative::ReactPromise<void> promise);
    void MinimizeWindow(Microsoft::ReactNative::ReactPromise<void> promise);
    void ShowFileInFinder(std::string filePath, Microsoft::ReactNative::ReactPromise<void> promise);
    void PreviewFile(std::string filePath, Microsoft::ReactNative::ReactPromise<void> promise);
    bool ExistFile(std::string path);
    void relaunchNewVersion(std::string filePath, Microsoft::ReactNative::ReactPromise<bool> promise);
    void getCurrentUserName(Microsoft::ReactNative::ReactPromise<std::string> promise);
    void getCompatibleUpgradeJSONFileVideoPathList(
        std::string filePath, Microsoft::ReactNative::ReactPromise<std::vector<std::string>> promise);
    void launchAppService(Microsoft::ReactNative::ReactPromise<bool> promise);
    void openURL(std::string url, Microsoft::ReactNative::ReactPromise<bool> promise);

    bool ApplicationEnterFullScreenModeCallBack(const Windows::Foundation::IInspectable& payload) override;
    bool ApplicationExistFullScreenModeCallBack(const Windows::Foundation::IInspectable& payload) override;
    bool ApplicationAppServiceLoadedCallBack(const Windows::Foundation::IInspectable& payload) override;

    // The user's folder name from the local folder's path: the third "\"-separated part of a Windows path,
    // or else the home folder's last part when the local folder lies below the home folder.
    static std::optional<std::string> CurrentUserName(const std::string& localFolderPath,
                                                      const std::string& home);

private:
    void CheckAndInitializeConnection();
    void sendShellRequest(std::u16string_view methodName, const std::string& filePath,
                          Microsoft::ReactNative::ReactError failure,
                          const Microsoft::ReactNative::ReactPromise<void>& promise);

    Microsoft::ReactNative::ReactContext context_;
    tervalo::modules::CachedConnection _connection;
    std::function<void(const Microsoft::ReactNative::JSValue&)> EnterFullScreen;
    std::function<void()> ExistFullScreen;
    std::function<void()> AppServiceLoaded;
};

} // namespace winrt::RNOrvelApplicationService
