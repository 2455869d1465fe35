// The app's in-process notification centre: observers register per kind, and a post calls the kind's
// observers synchronously on the posting thread, in registration order. Safe from any thread; the table's
// lock is never held while an observer runs, so observers may register or remove observers themselves.
#pragma once

#include "NotificationCenterService/NotificationCenterProtocol.h"
#include "NotificationCenterService/NotificationKind.h"
#include "foundation/Inspectable.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace winrt::NotificationCenterService {

class NotificationCenter {
public:
    NotificationCenter() = default;
    // Clears observersInfo.
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The shared centre, made on first access and kept for the life of the process.
    static std::shared_ptr<NotificationCenter> Instance();

    // True when the observer was added to the kind's list; false when it was already there (or is null).
    // The centre does not own its observers: one that has been destroyed is skipped and counts as absent.
    [[nodiscard]] bool RegistObserver(NotificationKind kind,
                                      const std::shared_ptr<NotificationCenterProtocol>& observer);
    // True when the observer was in the kind's list and has been taken out; the kind's entry stays.
    [[nodiscard]] bool RemoveObserver(NotificationKind kind,
                                      const std::shared_ptr<NotificationCenterProtocol>& observer);
    // False when nothing was ever registered for the kind. Otherwise calls the kind's operation on each of
    // its observers (none for a kind other than 0, 1 and 2) with the same payload, and returns true. An
    // observer that fails is logged and the others are still called.
    [[nodiscard]] bool PostNotification(NotificationKind kind,
                                        const Windows::Foundation::IInspectable& payload);

private:
    std::mutex mutex_;
    // Kind to its observers in registration order. An entry, once made, is never removed.
    std::map<NotificationKind, std::vector<std::weak_ptr<NotificationCenterProtocol>>> observersInfo;
};

} // namespace winrt::NotificationCenterService
