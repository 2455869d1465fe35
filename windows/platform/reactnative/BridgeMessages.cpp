// Bridge message decoding and encoding; everything from the script is checked before it is used.
#include "reactnative/BridgeMessages.h"

#include "reactnative/JSValueJson.h"

#include <cmath>

namespace winrt::Microsoft::ReactNative {
namespace {

// Ids the script makes are integers within the range a double holds exactly.
constexpr double kMaxSafeInteger = 9007199254740991.0;

std::optional<std::int64_t> readId(const JSValue& value) {
    if (const std::int64_t* integer = value.TryGetInt64()) {
        return *integer;
    }
    if (const double* number = value.TryGetDouble()) {
        // These checks must come before the cast, because converting a double outside the
        // integer's range is undefined.
        if (std::isfinite(*number) && std::trunc(*number) == *number &&
            std::fabs(*number) <= kMaxSafeInteger) {
            return static_cast<std::int64_t>(*number);
        }
    }
    return std::nullopt;
}

// Call stays empty, which marks the refusal. The id and the synchronous flag carry what was read
// so far, so that the error can still be matched to its call.
ScriptMessageDecodeResult refused(std::string message, std::optional<std::int64_t> id = std::nullopt,
                                  bool synchronous = false) {
    ScriptMessageDecodeResult result;
    result.Error = ReactError{ReactErrorCode::InvalidCall, std::move(message)};
    result.Id = id;
    result.Synchronous = synchronous;
    return result;
}

// The newline ends the message, so the JSON text before it must not contain one.
std::string line(const JSValueObject& message) {
    std::string text = ToJsonText(JSValue(message));
    text.push_back('\n');
    return text;
}

// A message whose last member is a value written in place, so that a large value is not copied first.
std::string lineEndingWith(std::string_view head, std::int64_t id, std::string_view key,
                           const JSValue& value) {
    // head and key are written without escaping, so they must be plain literals, as both callers
    // pass. With "resolve", 7, "value" and the value true the line is
    // {"type":"resolve","id":7,"value":true}.
    std::string text = "{\"type\":\"";
    text += head;
    text += "\",\"id\":" + std::to_string(id) + ",\"";
    text += key;
    text += "\":";
    AppendJsonText(text, value);
    text += "}\n";
    return text;
}

} // namespace

// The checks go from the whole text to its members, and the first failure decides the reason.
// Refusals before "type" is accepted report synchronous as false, since it isn't known yet.
ScriptMessageDecodeResult DecodeScriptMessage(std::string_view text) {
    // Checked before parsing, so that an oversized line costs no parsing work or memory.
    if (text.size() > kMaxBridgeLineBytes) {
        return refused("malformed message: longer than " + std::to_string(kMaxBridgeLineBytes) + " bytes");
    }
    JSValueParseResult parsed = ParseJSValue(text);
    if (!parsed.value) {
        return refused("malformed message: " + parsed.error);
    }
    const JSValueObject* message = parsed.value->TryGetObject();
    if (message == nullptr) {
        return refused("malformed message: not a JSON object");
    }
    const JSValue& value = *parsed.value;
    // A bad id is not refused yet: "type" is judged first, and that refusal carries the id if
    // there is one.
    std::optional<std::int64_t> id = readId(value["id"]);
    const std::string* type = value["type"].TryGetString();
    if (type == nullptr || (*type != "call" && *type != "callSync")) {
        return refused("malformed message: \"type\" must be \"call\" or \"callSync\"", id);
    }
    bool synchronous = *type == "callSync";
    if (!id) {
        return refused("malformed message: \"id\" must be an integer", id, synchronous);
    }
    const std::string* module = value["module"].TryGetString();
    const std::string* method = value["method"].TryGetString();
    if (module == nullptr || module->empty() || method == nullptr || method->empty()) {
        return refused("malformed message: \"module\" and \"method\" must be non-empty texts", id,
                       synchronous);
    }
    // Looked up through the non-const object, because the array is moved out of the parsed message
    // below.
    JSValueArray* arguments = (*parsed.value->TryGetObject())["args"].TryGetArray();
    if (arguments == nullptr) {
        return refused("malformed message: \"args\" must be an array", id, synchronous);
    }
    ScriptMessageDecodeResult result;
    result.Id = id;
    result.Synchronous = synchronous;
    // The arguments may be large (a whole video list): they are moved, not copied.
    result.Call = ScriptCall{synchronous, *id, *module, *method, std::move(*arguments)};
    return result;
}

// Builds one object per module, so a module without methods still has its "methods" array, left
// empty.
std::string EncodeHello(const std::vector<BridgeModuleDescription>& modules) {
    JSValueArray list;
    list.reserve(modules.size());
    for (const auto& module : modules) {
        JSValueArray methods;
        for (const auto& method : module.Methods) {
            methods.push_back(JSValueObject{{"name", method.Name}, {"kind", method.Kind}});
        }
        list.push_back(JSValueObject{
            {"name", module.Name}, {"constants", module.Constants}, {"methods", std::move(methods)}});
    }
    return line(JSValueObject{{"type", "hello"}, {"modules", std::move(list)}});
}

// Settles the call with this id. The value may be large, so it is appended directly instead of
// going through a JSValueObject as in EncodeReject.
std::string EncodeResolve(std::int64_t id, const JSValue& value) {
    return lineEndingWith("resolve", id, "value", value);
}

std::string EncodeReject(std::int64_t id, const ReactError& error) {
    return line(
        JSValueObject{{"type", "reject"}, {"id", id}, {"code", error.Code}, {"message", error.Message}});
}

std::string EncodeEvent(const JSEvent& event) {
    JSValueArray arguments;
    // "args" is an array either way: empty without an argument, one element with it.
    if (event.Argument) {
        arguments.push_back(*event.Argument);
    }
    return line(JSValueObject{{"type", "event"},
                              {"emitter", event.EmitterName},
                              {"name", event.EventName},
                              {"args", std::move(arguments)}});
}

std::string EncodeError(std::optional<std::int64_t> id, const ReactError& error) {
    JSValueObject message{{"type", "error"}};
    // The member is written even when no id could be read from the message, so error lines keep
    // one shape.
    message["id"] = id ? JSValue(*id) : JSValue();
    message["code"] = error.Code;
    message["message"] = error.Message;
    return line(message);
}

// Differs from EncodeResolve just in its type, "result", which marks the answer to a "callSync".
std::string EncodeSyncResult(std::int64_t id, const JSValue& value) {
    return lineEndingWith("result", id, "value", value);
}

} // namespace winrt::Microsoft::ReactNative
