// The notification centre: one lock over observersInfo, observers called on a snapshot outside it.
#include "NotificationCenterService/NotificationCenter.h"

#include "win32/Win32.h"

#include <algorithm>
#include <exception>
#include <string>

namespace winrt::NotificationCenterService {
namespace {

using Observers = std::vector<std::weak_ptr<NotificationCenterProtocol>>;

// Drops observers that no longer exist; identity is the observer object itself.
Observers::iterator findObserver(Observers& observers, const NotificationCenterProtocol* observer) {
    // Erasing invalidates iterators taken earlier. An entry that expires after this line locks to
    // null, which cannot match, because both callers turn a null observer away first.
    std::erase_if(observers, [](const auto& entry) { return entry.expired(); });
    return std::find_if(observers.begin(), observers.end(),
                        [&](const auto& entry) { return entry.lock().get() == observer; });
}

// There is no default case: a kind outside the three, such as 5, matches nothing and no operation
// is called.
void deliver(NotificationKind kind, NotificationCenterProtocol& observer,
             const Windows::Foundation::IInspectable& payload) {
    switch (kind) {
    case NotificationKind::EnterFullScreen:
        static_cast<void>(observer.ApplicationEnterFullScreenModeCallBack(payload));
        return;
    case NotificationKind::ExistFullScreen:
        static_cast<void>(observer.ApplicationExistFullScreenModeCallBack(payload));
        return;
    case NotificationKind::AppServiceLoaded:
        static_cast<void>(observer.ApplicationAppServiceLoadedCallBack(payload));
        return;
    }
}

} // namespace

NotificationCenter::~NotificationCenter() {
    std::scoped_lock lock(mutex_);
    observersInfo.clear();
}

std::shared_ptr<NotificationCenter> NotificationCenter::Instance() {
    // A function-local static is initialised once even when threads race here, and its own
    // reference keeps the centre alive when callers drop theirs.
    static const std::shared_ptr<NotificationCenter> instance = std::make_shared<NotificationCenter>();
    return instance;
}

bool NotificationCenter::RegistObserver(NotificationKind kind,
                                        const std::shared_ptr<NotificationCenterProtocol>& observer) {
    // Tested before observersInfo is touched, so a null observer cannot create an entry for the
    // kind.
    if (!observer) {
        return false;
    }
    std::scoped_lock lock(mutex_);
    // Creates the kind's entry on first use; from then on PostNotification returns true for this
    // kind.
    Observers& observers = observersInfo[kind];
    // findObserver prunes the list: take end() only after it.
    auto found = findObserver(observers, observer.get());
    if (found != observers.end()) {
        return false;
    }
    // Stored as a weak_ptr, so registering does not lengthen the observer's life.
    observers.push_back(observer);
    return true;
}

bool NotificationCenter::RemoveObserver(NotificationKind kind,
                                        const std::shared_ptr<NotificationCenterProtocol>& observer) {
    std::scoped_lock lock(mutex_);
    // Uses find and not operator[], which would add an entry and change what a later post returns.
    auto entry = observersInfo.find(kind);
    if (entry == observersInfo.end() || !observer) {
        return false;
    }
    auto found = findObserver(entry->second, observer.get());
    if (found == entry->second.end()) {
        return false;
    }
    entry->second.erase(found);
    return true;
}

bool NotificationCenter::PostNotification(NotificationKind kind,
                                          const Windows::Foundation::IInspectable& payload) {
    // Strong references keep the observers alive until the loop below ends. One that is removed
    // after the snapshot is taken still receives this post.
    std::vector<std::shared_ptr<NotificationCenterProtocol>> observers;
    {
        std::scoped_lock lock(mutex_);
        auto entry = observersInfo.find(kind);
        if (entry == observersInfo.end()) {
            return false;
        }
        for (const auto& observer : entry->second) {
            // Expired entries are passed over but left in the list; findObserver erases them at
            // the next registration or removal.
            if (auto alive = observer.lock()) {
                observers.push_back(std::move(alive));
            }
        }
    }
    // mutex_ is not recursive, so an observer that calls back into RegistObserver would block on
    // its own thread if the lock were still held here.
    for (const auto& observer : observers) {
        // The poster is the UI thread or the activation thread: an observer's failure must not reach it.
        try {
            deliver(kind, *observer, payload);
        } catch (const std::exception& error) {
            OutputDebugStringA((std::string("notification observer failed: ") + error.what() + "\n").c_str());
        } catch (...) {
            OutputDebugStringA("notification observer failed\n");
        }
    }
    // True means the kind has an entry, even if its list was empty or an observer threw.
    return true;
}

} // namespace winrt::NotificationCenterService
