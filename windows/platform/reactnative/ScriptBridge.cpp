// The script bridge: three stream sockets to the Node.js child (calls in; settlements and events out;
// synchronous answers out), a reader thread for calls and a writer thread for everything sent later.
#include "reactnative/ScriptBridge.h"

#include "foundation/ChildProcess.h"
#include "foundation/Errors.h"
#include "foundation/FdIo.h"
#include "foundation/ThreadEntry.h"
#include "reactnative/BridgeMessages.h"
#include "win32/Win32.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace winrt::Microsoft::ReactNative {

using tervalo::ChildProcess;
using tervalo::UniqueFd;

namespace {

// The descriptor numbers the prelude reads and writes (docs/script-bridge.md).
constexpr int kScriptCallsFd = 3;
constexpr int kScriptRepliesFd = 4;
constexpr int kScriptSyncFd = 5;

// Sends everything or reports the failure; never raises SIGPIPE when the script has gone.
[[nodiscard]] bool sendAll(int fd, std::string_view data) {
    return static_cast<bool>(tervalo::WriteAll(fd, data.data(), data.size()));
}

struct SocketPair {
    UniqueFd host;
    UniqueFd script;
};

SocketPair makeSocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        int error = errno;
        throw hresult_error(HRESULT_FROM_WIN32(Win32ErrorFromErrno(error)),
                            std::string("can't make the script's channels: ") + std::strerror(error));
    }
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string programFolder() {
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        return ".";
    }
    std::string program(path, static_cast<size_t>(length));
    size_t slash = program.rfind('/');
    return slash == std::string::npos ? "." : program.substr(0, slash);
}

std::string methodKind(const ModuleMember& member) {
    if (member.Kind == ModuleMemberKind::SyncMethod) {
        return "sync";
    }
    return member.ReturnType == MethodReturnType::Promise ? "promise" : "void";
}

} // namespace

std::string ScriptExit::Description() const {
    if (Signal != 0) {
        const char* name = ::sigabbrev_np(Signal);
        return "was killed by signal " + std::to_string(Signal) +
               (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
    }
    if (Status < 0) {
        return "ended with an unknown status";
    }
    return "exited with status " + std::to_string(Status);
}

// Lines for the script's reply channel, written in the order pushed by the bridge's writer thread.
class ScriptBridge::Outbox {
public:
    explicit Outbox(UniqueFd fd) : fd_(std::move(fd)) {}

    void Push(std::string line) {
        {
            std::scoped_lock lock(mutex_);
            if (closed_) {
                return;
            }
            // Nothing queued and nothing being written: send at once, without waking the writer, as far as
            // the socket takes it without blocking; the writer sends what is left, before anything later.
            if (lines_.empty() && !sending_) {
                ssize_t sent = ::send(fd_.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent == static_cast<ssize_t>(line.size())) {
                    return;
                }
                if (sent > 0) {
                    line.erase(0, static_cast<size_t>(sent));
                }
            }
            lines_.push_back(std::move(line));
        }
        wake_.notify_one();
    }

    void Run() {
        std::string batch;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                sending_ = false;
                if (lines_.empty()) {
                    idle_.notify_all();
                }
                wake_.wait(lock, [&] { return closed_ || !lines_.empty(); });
                if (closed_) {
                    return;
                }
                batch.clear();
                for (auto& line : lines_) {
                    batch += line;
                }
                lines_.clear();
                sending_ = true;
            }
            if (!sendAll(fd_.get(), batch)) {
                Close();
                return;
            }
        }
    }

    // Waits until every line pushed so far (and any pushed meanwhile) has been sent, the channel has
    // closed, or the deadline has passed.
    void Flush(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        idle_.wait_until(lock, deadline, [&] { return closed_ || (lines_.empty() && !sending_); });
    }

    // Lines not yet sent are dropped: the script is going or gone. A send in progress returns at once.
    void Close() {
        {
            std::scoped_lock lock(mutex_);
            closed_ = true;
            lines_.clear();
        }
        ::shutdown(fd_.get(), SHUT_RDWR);
        wake_.notify_all();
        idle_.notify_all();
    }

private:
    UniqueFd fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Signalled when nothing is left to send, and on close.
    std::condition_variable idle_;
    std::deque<std::string> lines_;
    bool closed_ = false;
    // The writer thread is sending a batch outside the lock.
    bool sending_ = false;
};

// The channel the script reads while it waits: the hello, then one answer per synchronous call. Only the
// module thread writes answers, so they cannot be held up behind the reply channel.
class ScriptBridge::SyncChannel {
public:
    explicit SyncChannel(UniqueFd fd) : fd_(std::move(fd)) {}

    [[nodiscard]] bool Send(std::string_view line) {
        std::scoped_lock lock(mutex_);
        return !closed_ && sendAll(fd_.get(), line);
    }
    void Close() {
        ::shutdown(fd_.get(), SHUT_RDWR);
        std::scoped_lock lock(mutex_);
        closed_ = true;
    }

private:
    UniqueFd fd_;
    std::mutex mutex_;
    bool closed_ = false;
};

ScriptBridgeOptions ScriptBridgeOptions::FromSettings(const ReactInstanceSettings& settings) {
    ScriptBridgeOptions options;
    std::string folder = programFolder();
    std::string root =
        settings.BundleRootPath().empty() ? folder : PosixPathFromWide(settings.BundleRootPath().c_str());
    std::string name = to_string(settings.JavaScriptBundleFile());
    std::string bundled = root + "/" + name + ".bundle";
    std::string exact = root + "/" + name;
    if (isRegularFile(bundled)) {
        options.BundlePath = bundled;
    } else if (!name.empty() && isRegularFile(exact)) {
        options.BundlePath = exact;
    } else {
        throw hresult_error(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                            "the script bundle \"" + name + "\" was not found: neither " + bundled + " nor " +
                                exact + " is a file");
    }
    options.PreludePath = settings.ScriptPreludePath().empty()
                              ? folder + "/NativeModulesPrelude.cjs"
                              : PosixPathFromWide(settings.ScriptPreludePath().c_str());
    if (!isRegularFile(options.PreludePath)) {
        throw hresult_error(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                            "the script prelude " + options.PreludePath + " is not a file");
    }
    if (!settings.ScriptRuntimePath().empty()) {
        options.RuntimePath = to_string(settings.ScriptRuntimePath());
    }
    return options;
}

ScriptBridge::ScriptBridge(std::shared_ptr<ReactInstance> instance, ScriptBridgeOptions options)
    : instance_(std::move(instance)), options_(std::move(options)) {}

std::unique_ptr<ScriptBridge> ScriptBridge::Start(std::shared_ptr<ReactInstance> instance,
                                                  ScriptBridgeOptions options) {
    std::unique_ptr<ScriptBridge> bridge(new ScriptBridge(std::move(instance), std::move(options)));
    ReactInstance& host = *bridge->instance_;

    // 1. What the script's NativeModules will hold; constants are gathered on the module thread.
    std::vector<BridgeModuleDescription> modules;
    for (const auto& name : host.ModuleNames()) {
        BridgeModuleDescription module;
        module.Name = name;
        module.Constants = host.Constants(name);
        for (const auto& member : *host.Members(name)) {
            if (member.Kind == ModuleMemberKind::Method || member.Kind == ModuleMemberKind::SyncMethod) {
                module.Methods.push_back({member.Name, methodKind(member)});
            }
        }
        modules.push_back(std::move(module));
    }

    // 2. The channels and the process.
    SocketPair calls = makeSocketPair();
    SocketPair replies = makeSocketPair();
    SocketPair sync = makeSocketPair();
    try {
        bridge->child_ = ChildProcess::Spawn(bridge->options_.RuntimePath,
                                             {bridge->options_.PreludePath, bridge->options_.BundlePath},
                                             {{calls.script.get(), kScriptCallsFd},
                                              {replies.script.get(), kScriptRepliesFd},
                                              {sync.script.get(), kScriptSyncFd}});
    } catch (const std::system_error& error) {
        throw hresult_error(HRESULT_FROM_WIN32(Win32ErrorFromErrno(error.code().value())), error.what());
    }
    bridge->calls_ = std::move(calls.host);
    bridge->outbox_ = std::make_shared<Outbox>(std::move(replies.host));
    bridge->sync_ = std::make_shared<SyncChannel>(std::move(sync.host));

    // 3. Events from now on are queued for the script, which reads them once it has its modules.
    std::weak_ptr<Outbox> outbox = bridge->outbox_;
    bridge->observer_ = host.AddEventObserver([outbox](const JSEvent& event) {
        if (auto target = outbox.lock()) {
            target->Push(EncodeEvent(event));
        }
    });
    bridge->writer_ = std::jthread([target = bridge->outbox_] {
        tervalo::RunGuarded("script bridge writer", [&target] { target->Run(); });
    });
    // A script that has already failed leaves the hello unread; the reader below notices its end.
    static_cast<void>(bridge->sync_->Send(EncodeHello(modules)));
    bridge->reader_ = std::jthread(
        [raw = bridge.get()] { tervalo::RunGuarded("script bridge reader", [raw] { raw->readCalls(); }); });
    return bridge;
}

ScriptBridge::~ScriptBridge() {
    Stop();
}

void ScriptBridge::readCalls() {
    std::string buffer;
    bool discarding = false;
    char chunk[65536];
    for (;;) {
        ssize_t received = ::recv(calls_.get(), chunk, sizeof(chunk), 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0) {
            break;
        }
        size_t scanFrom = buffer.size();
        buffer.append(chunk, static_cast<size_t>(received));
        size_t start = 0;
        for (size_t newline = buffer.find('\n', scanFrom); newline != std::string::npos;
             newline = buffer.find('\n', start)) {
            if (discarding) {
                discarding = false;
                outbox_->Push(EncodeError(
                    std::nullopt,
                    {ReactErrorCode::InvalidCall,
                     "malformed message: longer than " + std::to_string(kMaxBridgeLineBytes) + " bytes"}));
            } else {
                handleLine(std::string_view(buffer).substr(start, newline - start));
            }
            start = newline + 1;
        }
        buffer.erase(0, start);
        if (buffer.size() > kMaxBridgeLineBytes) {
            // Too long to be a call: skip to the end of this line without keeping it.
            discarding = true;
            buffer.clear();
        }
    }
    scriptEnded();
}

void ScriptBridge::handleLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.find_first_not_of(" \t") == std::string_view::npos) {
        return;
    }
    ScriptMessageDecodeResult decoded = DecodeScriptMessage(line);
    if (!decoded.Call) {
        if (decoded.Synchronous && decoded.Id) {
            static_cast<void>(sync_->Send(EncodeError(decoded.Id, decoded.Error)));
        } else if (decoded.Id) {
            outbox_->Push(EncodeReject(*decoded.Id, decoded.Error));
        } else {
            outbox_->Push(EncodeError(std::nullopt, decoded.Error));
        }
        return;
    }
    ScriptCall& call = *decoded.Call;
    std::int64_t id = call.Id;
    if (call.Synchronous) {
        std::weak_ptr<SyncChannel> channel = sync_;
        instance_->CallSyncMethod(
            call.Module, call.Method, std::move(call.Arguments), [channel, id](MethodCallResult result) {
                auto target = channel.lock();
                if (!target) {
                    return;
                }
                static_cast<void>(target->Send(result.Outcome == CallOutcome::Rejected
                                                   ? EncodeError(id, result.Error)
                                                   : EncodeSyncResult(id, result.Value)));
            });
        return;
    }
    std::weak_ptr<Outbox> outbox = outbox_;
    instance_->CallMethod(call.Module, call.Method, std::move(call.Arguments),
                          [outbox, id](MethodCallResult result) {
                              auto target = outbox.lock();
                              if (!target) {
                                  return;
                              }
                              switch (result.Outcome) {
                              case CallOutcome::Resolved:
                                  target->Push(EncodeResolve(id, result.Value));
                                  return;
                              case CallOutcome::Rejected:
                                  target->Push(EncodeReject(id, result.Error));
                                  return;
                              case CallOutcome::Returned:
                                  return;
                              }
                          });
}

void ScriptBridge::scriptEnded() {
    // The script closed its calls channel, which it does by ending: reap it (ending it if it lingers).
    ScriptExit exit;
    exit.Status = child_->Terminate(options_.ExitGrace);
    exit.Signal = child_->TerminatingSignal().value_or(0);
    outbox_->Close();
    sync_->Close();
    instance_->RemoveEventObserver(observer_);
    {
        std::scoped_lock lock(stateMutex_);
        exitStatus_ = exit.Status;
    }
    ended_.notify_all();
    if (stopping_.load()) {
        return;
    }
    OutputDebugStringA(("script bundle " + exit.Description() + "\n").c_str());
    // The handler may stop or destroy the bridge: it runs from a copy, and nothing of the bridge is touched
    // after it.
    std::function<void(const ScriptExit&)> onExit = options_.OnExit;
    if (onExit) {
        onExit(exit);
    }
}

void ScriptBridge::Stop() {
    std::scoped_lock serial(stopMutex_);
    if (stopping_.exchange(true) || !child_) {
        return;
    }
    // What is already queued (a settlement or an event made just before the stop) still reaches a script
    // that reads, within the bound. Closing its channels then tells the script to end; the child gets the
    // grace time before it is made to.
    if (outbox_) {
        outbox_->Flush(std::chrono::steady_clock::now() + options_.FlushGrace);
        outbox_->Close();
    }
    if (sync_) {
        sync_->Close();
    }
    child_->Terminate(options_.ExitGrace);
    ::shutdown(calls_.get(), SHUT_RDWR);
    if (reader_.joinable()) {
        // From OnExit the reader is finishing its last statement and touches nothing of the bridge after it.
        if (reader_.get_id() == std::this_thread::get_id()) {
            reader_.detach();
        } else {
            reader_.join();
        }
    }
    if (writer_.joinable()) {
        writer_.join();
    }
    instance_->RemoveEventObserver(observer_);
}

bool ScriptBridge::IsRunning() const {
    std::scoped_lock lock(stateMutex_);
    return !exitStatus_.has_value();
}

std::optional<int> ScriptBridge::WaitForExit(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(stateMutex_);
    ended_.wait_for(lock, timeout, [&] { return exitStatus_.has_value(); });
    return exitStatus_;
}

pid_t ScriptBridge::ProcessId() const noexcept {
    return child_ ? child_->Id() : -1;
}

} // namespace winrt::Microsoft::ReactNative
