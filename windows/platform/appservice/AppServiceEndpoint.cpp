// The app side's listener for App Service connections.
#include "appservice/AppServiceEndpoint.h"

#include "appservice/EndpointFolder.h"
#include "appservice/Handshake.h"
#include "foundation/Errors.h"
#include "foundation/ThreadEntry.h"
#include "win32/Win32.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace winrt::Windows::ApplicationModel::Background {

IBackgroundTaskInstance::IBackgroundTaskInstance(Windows::Foundation::IInspectable triggerDetails)
    : impl_(std::make_shared<Impl>()) {
    impl_->triggerDetails = std::move(triggerDetails);
}

Windows::Foundation::IInspectable IBackgroundTaskInstance::TriggerDetails() const {
    return impl_->triggerDetails;
}

BackgroundTaskDeferral IBackgroundTaskInstance::GetDeferral() const {
    // The count lives in shared storage that the deferral also points to, so the deferral can
    // outlast this handle.
    ++*impl_->openDeferrals;
    return BackgroundTaskDeferral(impl_->openDeferrals);
}

event_token IBackgroundTaskInstance::Canceled(CanceledHandler handler) const {
    return impl_->canceled.add(std::move(handler));
}
void IBackgroundTaskInstance::Canceled(event_token token) const {
    impl_->canceled.remove(token);
}

void IBackgroundTaskInstance::raiseCanceled(BackgroundTaskCancellationReason reason) const {
    impl_->canceled(*this, reason);
}

int IBackgroundTaskInstance::openDeferrals() const {
    return impl_->openDeferrals->load();
}

} // namespace winrt::Windows::ApplicationModel::Background

namespace tervalo::appservice {

using winrt::hstring;
using winrt::Windows::ApplicationModel::Activation::BackgroundActivatedEventArgs;
using winrt::Windows::ApplicationModel::AppService::AppServiceClosedEventArgs;
using winrt::Windows::ApplicationModel::AppService::AppServiceConnection;
using winrt::Windows::ApplicationModel::AppService::AppServiceConnectionStatus;
using winrt::Windows::ApplicationModel::AppService::AppServiceTriggerDetails;
using winrt::Windows::ApplicationModel::Background::BackgroundTaskCancellationReason;
using winrt::Windows::ApplicationModel::Background::IBackgroundTaskInstance;

namespace {
// One limit for reading the hello and sending the reply. Clients are served one at a time on the
// accept thread, so it also bounds how long a silent client holds up the next one, or the
// destructor's join, during the handshake.
constexpr int kHandshakeTimeoutSeconds = 5;

winrt::hresult errnoResult(int error) {
    return HRESULT_FROM_WIN32(Win32ErrorFromErrno(error));
}

// Resolves symbolic links and relative parts, so folders can be compared as real paths. A path
// that can't be resolved gives an empty string.
std::string canonical(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// Where the package's programs lie: peers from anywhere else are not the package's.
std::string packageFolder() {
    // A variable that is set but empty counts as unset. One that names a path that can't be
    // resolved gives an empty folder, without falling back to the program's own.
    if (const char* root = std::getenv("TERVALO_PACKAGE_ROOT"); root != nullptr && *root != '\0') {
        return canonical(root);
    }
    std::string self = canonical("/proc/self/exe");
    auto slash = self.find_last_of('/');
    // "/opt/app/bin/app" has its last slash at 12 and gives "/opt/app/bin". A program directly
    // under "/" gives an empty string, not the whole file system.
    return slash == std::string::npos || slash == 0 ? std::string() : self.substr(0, slash);
}
} // namespace

AppServiceEndpoint::AppServiceEndpoint(hstring packageFamilyName, std::vector<hstring> appServiceNames,
                                       ActivationHandler onBackgroundActivated)
    : packageFamilyName_(std::move(packageFamilyName)), appServiceNames_(std::move(appServiceNames)),
      onBackgroundActivated_(std::move(onBackgroundActivated)) {}

// The order matters: stop accepting, remove the socket file, end the live tasks, then wait for
// cancellations that other threads are still raising.
AppServiceEndpoint::~AppServiceEndpoint() {
    if (wake_) {
        // An eventfd takes an 8-byte count; any value above zero makes it readable and wakes the
        // poll in acceptLoop.
        std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }
    // Joined before the task list is emptied, since serve() on that thread could otherwise add a
    // task after the swap.
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    // listener_ is set only after this endpoint has bound the path, so one whose Start() found
    // another endpoint listening leaves that one's socket file alone.
    if (listener_) {
        ::unlink(socketPath_.c_str());
    }
    // The list is swapped out and walked without the lock, because the ServiceClosed handler takes
    // the same mutex. That handler then finds no entry and returns, so these tasks get Terminating
    // from here and no Abort as well.
    decltype(Tasks::live) tasks;
    {
        std::scoped_lock lock(tasks_->mutex);
        tasks.swap(tasks_->live);
    }
    for (auto& [connection, instance] : tasks) {
        connection.Close();
        instance.raiseCanceled(BackgroundTaskCancellationReason::Terminating);
    }
    // A connection that closed just before may still be raising its Canceled on its reader thread; the
    // app's handler must not outlive the endpoint. A handler that destroys the endpoint is not waited for.
    std::unique_lock lock(tasks_->mutex);
    // With thread A raising, a destructor on thread B waits until A has removed its id, while a
    // destructor run by A's own handler goes straight on. An empty list passes at once.
    tasks_->raised.wait(lock, [&] {
        return std::all_of(tasks_->raising.begin(), tasks_->raising.end(),
                           [](std::thread::id id) { return id == std::this_thread::get_id(); });
    });
}

void AppServiceEndpoint::Start() {
    std::string family = winrt::to_string(packageFamilyName_);
    std::string folder = endpointFolder(family);
    ensurePrivateFolder(folder);
    socketPath_ = endpointSocketPath(family);
    // Worked out before the accept thread starts and not changed by it, so serve() reads it
    // without a lock.
    packageFolder_ = packageFolder();

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath_.size() >= sizeof address.sun_path) {
        throw winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_INVALID_NAME),
                                   "App Service path too long: " + socketPath_);
    }
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);

    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) {
        throw winrt::hresult_error(errnoResult(errno), "Can't make the App Service socket");
    }
    // A socket left by an endpoint that died is removed; a live one means the app already runs.
    struct stat st {};
    // lstat doesn't follow a symbolic link, so a link at this path is not taken for a socket and
    // is just removed. Only a real socket is probed, and a connect that succeeds means somebody is
    // listening there.
    if (::lstat(socketPath_.c_str(), &st) == 0) {
        UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (S_ISSOCK(st.st_mode) &&
            ::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            socketPath_.clear();
            throw winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
                                       "Another endpoint of the package is already listening");
        }
        ::unlink(socketPath_.c_str());
    }
    // bind creates the socket file under the umask, so 077 leaves group and others no access from
    // the first moment. The umask belongs to the whole process and is put back right after.
    mode_t old = ::umask(077);
    int bound = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    int bindError = errno;
    ::umask(old);
    if (bound != 0) {
        throw winrt::hresult_error(errnoResult(bindError),
                                   "Can't bind the App Service socket " + socketPath_);
    }
    if (::listen(listener.get(), 16) != 0) {
        throw winrt::hresult_error(errnoResult(errno), "Can't listen on the App Service socket");
    }
    wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!wake_) {
        throw winrt::hresult_error(errnoResult(errno), "Can't make the endpoint's wake-up event");
    }
    // The accept thread polls listener_ and wake_, so both must be in place before it starts.
    listener_ = std::move(listener);
    acceptThread_ =
        std::thread([this] { tervalo::RunGuarded("App Service endpoint", [this] { acceptLoop(); }); });
}

void AppServiceEndpoint::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the listener, so shutdown wins over a client that is waiting at the
        // same moment.
        if (fds[1].revents != 0) {
            return;
        }
        UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            continue;
        }
        serve(std::move(client));
    }
}

// Owns the client until the channel takes it over; each early return closes the socket. The user
// and program checks come first, so a refused peer gets no reply frame.
void AppServiceEndpoint::serve(UniqueFd client) {
    if (!peerIsThisUser(client.get())) {
        OutputDebugStringA("App Service endpoint: refused a connection from another user\n");
        return;
    }
    if (!peerProgramIsIn(client.get(), packageFolder_)) {
        OutputDebugStringA("App Service endpoint: refused a connection from a program outside the package\n");
        return;
    }
    auto deadline = tervalo::IoClock::now() + std::chrono::seconds(kHandshakeTimeoutSeconds);
    auto frame = readHandshakeFrame(client.get(), deadline);
    auto* hello = frame ? std::get_if<HelloFrame>(&*frame) : nullptr;
    if (hello == nullptr) {
        return;
    }
    auto reply = [&](AppServiceConnectionStatus status) {
        return sendAll(client.get(), encodeFrame(HelloReplyFrame{static_cast<std::uint8_t>(status)}),
                       deadline);
    };
    if (hello->version != kProtocolVersion || hello->packageFamilyName != packageFamilyName_) {
        (void)reply(AppServiceConnectionStatus::AppNotInstalled);
        return;
    }
    if (std::find(appServiceNames_.begin(), appServiceNames_.end(), hello->appServiceName) ==
        appServiceNames_.end()) {
        (void)reply(AppServiceConnectionStatus::AppServiceUnavailable);
        return;
    }
    // The reply goes out before the channel starts, so no frame of the channel can precede it.
    if (!reply(AppServiceConnectionStatus::Success)) {
        return;
    }
    // From here the connection owns the descriptor, and reply() must not be used again because
    // client is empty.
    AppServiceConnection connection =
        AppServiceConnection::FromAcceptedSocket(client.release(), hello->appServiceName, packageFamilyName_);
    auto details =
        std::make_shared<AppServiceTriggerDetails>(hello->appServiceName, packageFamilyName_, connection);
    IBackgroundTaskInstance instance(winrt::Windows::Foundation::IInspectable::from(details));
    {
        std::scoped_lock lock(tasks_->mutex);
        // Listed before the app is told, so a connection that closes during the activation is
        // still found. The entry also holds handles that keep connection and task alive.
        tasks_->live.emplace_back(connection, instance);
    }
    // The task ends with its connection: cancel it and let go of both. The handler finds the task in the
    // shared list rather than holding it, since the task's details hold the connection.
    std::weak_ptr<Tasks> weakTasks = tasks_;
    connection.ServiceClosed([weakTasks](const AppServiceConnection& closed,
                                         const AppServiceClosedEventArgs&) {
        // Tasks is shared apart from the endpoint: a late close either finds it gone and stops
        // here, or holds it, with its mutex, until the handler ends.
        auto tasks = weakTasks.lock();
        if (!tasks) {
            return;
        }
        std::optional<IBackgroundTaskInstance> ended;
        {
            std::scoped_lock lock(tasks->mutex);
            auto it = std::find_if(tasks->live.begin(), tasks->live.end(),
                                   [&](const auto& task) { return task.first == closed; });
            if (it == tasks->live.end()) {
                return;
            }
            ended = it->second;
            tasks->live.erase(it);
            // Noted under the same lock that removes the task. Between two separate locks the
            // destructor could see the task neither live nor raising, and finish while the app's
            // handler was about to run.
            tasks->raising.push_back(std::this_thread::get_id());
        }
        // Raised without the lock, since the app's handler may destroy the endpoint, whose
        // destructor locks the same mutex.
        tervalo::RunGuarded("App Service task cancellation",
                            [&] { ended->raiseCanceled(BackgroundTaskCancellationReason::Abort); });
        {
            std::scoped_lock lock(tasks->mutex);
            auto self = std::find(tasks->raising.begin(), tasks->raising.end(), std::this_thread::get_id());
            if (self != tasks->raising.end()) {
                tasks->raising.erase(self);
            }
        }
        tasks->raised.notify_all();
    });
    // An exception that got out of here would end acceptLoop and with it all listening. The task
    // stays listed until its connection closes.
    try {
        onBackgroundActivated_(BackgroundActivatedEventArgs(instance));
    } catch (...) {
        OutputDebugStringA("App Service endpoint: the app's background activation failed\n");
    }
}

} // namespace tervalo::appservice
