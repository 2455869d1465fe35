// Foreground activations as the application receives them: a launch with its argument string, or another
// kind of activation (a protocol URI, for instance).
#pragma once

#include "foundation/hstring.h"

#include <cstdint>

namespace winrt::Windows::ApplicationModel::Activation {

enum class ActivationKind : std::int32_t { Launch = 0, File = 3, Protocol = 44, CommandLineLaunch = 1021 };

enum class ApplicationExecutionState : std::int32_t {
    NotRunning = 0,
    Running = 1,
    Suspended = 2,
    Terminated = 3,
    ClosedByUser = 4,
};

class IActivatedEventArgs {
public:
    IActivatedEventArgs(ActivationKind kind, ApplicationExecutionState previous, hstring uri = {})
        : kind_(kind), previous_(previous), uri_(std::move(uri)) {}
    virtual ~IActivatedEventArgs() = default;
    ActivationKind Kind() const { return kind_; }
    ApplicationExecutionState PreviousExecutionState() const { return previous_; }
    // The URI of a protocol activation; empty for other kinds.
    hstring Uri() const { return uri_; }

private:
    ActivationKind kind_;
    ApplicationExecutionState previous_;
    hstring uri_;
};

class LaunchActivatedEventArgs : public IActivatedEventArgs {
public:
    LaunchActivatedEventArgs(hstring arguments, ApplicationExecutionState previous)
        : IActivatedEventArgs(ActivationKind::Launch, previous), arguments_(std::move(arguments)) {}
    hstring Arguments() const { return arguments_; }

private:
    hstring arguments_;
};

} // namespace winrt::Windows::ApplicationModel::Activation
