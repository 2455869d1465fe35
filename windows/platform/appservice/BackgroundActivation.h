// The app side of a new connection: a background activation whose task instance carries the
// connection in its App Service trigger details, hands out a deferral and raises Canceled when the
// connection closes.
#pragma once

#include "appservice/AppServiceConnection.h"
#include "foundation/Inspectable.h"

#include <atomic>
#include <functional>
#include <memory>

namespace winrt::Windows::ApplicationModel::AppService {

// Wraps a newly opened connection in the objects an app expects from a background activation. The
// arguments hold a task instance, and the task instance holds the trigger details as a plain
// inspectable, from which the app gets the connection and the caller's family name. Copies of a
// task instance share one state. Each deferral shares only that state's counter, which tells how
// much work is still open.
class AppServiceTriggerDetails {
public:
    AppServiceTriggerDetails(hstring name, hstring callerPackageFamilyName,
                             AppService::AppServiceConnection connection)
        : name_(std::move(name)), caller_(std::move(callerPackageFamilyName)),
          connection_(std::move(connection)) {}
    hstring Name() const { return name_; }
    hstring CallerPackageFamilyName() const { return caller_; }
    // Inside this class the plain name AppServiceConnection means this method, so the type has to
    // be written with its namespace.
    AppService::AppServiceConnection AppServiceConnection() const { return connection_; }

private:
    hstring name_;
    hstring caller_;
    AppService::AppServiceConnection connection_;
};

} // namespace winrt::Windows::ApplicationModel::AppService

namespace winrt::Windows::ApplicationModel::Background {

// The numbers match the Windows enumeration of the same name, so code that stores or casts them
// keeps working; don't renumber.
enum class BackgroundTaskCancellationReason : std::int32_t {
    Abort = 0,
    Terminating = 1,
    LoggingOff = 2,
    ServicingUpdate = 3,
    IdleTask = 4,
    Uninstall = 5,
    ConditionLoss = 6,
    SystemPolicy = 7,
};

class BackgroundTaskDeferral {
public:
    BackgroundTaskDeferral() = default;
    explicit BackgroundTaskDeferral(std::shared_ptr<std::atomic<int>> open) : open_(std::move(open)) {}
    void Complete() const {
        // A default-made deferral has no counter, so completing it does nothing.
        if (open_ && open_->load() > 0) {
            --*open_;
        }
    }

private:
    std::shared_ptr<std::atomic<int>> open_;
};

// A handle to shared state: the methods are const because they change what impl_ points to, not
// the handle. A default-made instance has a null impl_.
class IBackgroundTaskInstance {
public:
    using CanceledHandler =
        std::function<void(const IBackgroundTaskInstance&, BackgroundTaskCancellationReason)>;

    IBackgroundTaskInstance() = default;
    explicit IBackgroundTaskInstance(Windows::Foundation::IInspectable triggerDetails);

    Windows::Foundation::IInspectable TriggerDetails() const;
    BackgroundTaskDeferral GetDeferral() const;
    event_token Canceled(CanceledHandler handler) const;
    void Canceled(event_token token) const;

    // Raised by the endpoint when the task's connection closes.
    void raiseCanceled(BackgroundTaskCancellationReason reason) const;
    // Deferrals taken and not yet completed.
    int openDeferrals() const;

private:
    struct Impl {
        Windows::Foundation::IInspectable triggerDetails;
        // A separate allocation, so a deferral that outlives the task keeps only the counter
        // alive, not the trigger details and their connection.
        std::shared_ptr<std::atomic<int>> openDeferrals = std::make_shared<std::atomic<int>>(0);
        event<CanceledHandler> canceled;
    };
    std::shared_ptr<Impl> impl_;
};

} // namespace winrt::Windows::ApplicationModel::Background

namespace winrt::Windows::ApplicationModel::Activation {

class BackgroundActivatedEventArgs {
public:
    explicit BackgroundActivatedEventArgs(Background::IBackgroundTaskInstance instance)
        : instance_(std::move(instance)) {}
    Background::IBackgroundTaskInstance TaskInstance() const { return instance_; }

private:
    Background::IBackgroundTaskInstance instance_;
};

} // namespace winrt::Windows::ApplicationModel::Activation
