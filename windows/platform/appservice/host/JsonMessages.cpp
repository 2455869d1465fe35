// JSON forms of value sets for the test host.
#include "host/JsonMessages.h"

#include <limits>
#include <stdexcept>

namespace tervalo::appservice {

using winrt::Windows::Foundation::Collections::ValueSet;

// Converts between JSON objects and value sets, one JSON type for each kind of boxed value. The
// way in is strict and throws at the first member that doesn't fit; the way out builds its text by
// hand, because a Json::Value object would sort the keys and lose the set's order.
ValueSet valueSetFromJson(const Json::Value& object) {
    if (!object.isObject()) {
        throw std::invalid_argument("\"message\" must be an object");
    }
    ValueSet set;
    // JsonCpp lists member names sorted, so {"b":1,"a":2} fills the set with a before b.
    for (const auto& name : object.getMemberNames()) {
        const Json::Value& value = object[name];
        winrt::hstring key = winrt::to_hstring(name);
        if (value.isBool()) {
            set.Insert(key, winrt::box_value(value.asBool()));
        } else if (value.isIntegral() && !value.isBool()) {
            // isInt comes first because asInt64 itself throws for values beyond 64 signed bits.
            // 2147483648 is refused here; 2.0 counts as integral and becomes 2, while 1.5 falls
            // through to the last branch.
            if (!value.isInt() || value.asInt64() < std::numeric_limits<std::int32_t>::min() ||
                value.asInt64() > std::numeric_limits<std::int32_t>::max()) {
                throw std::invalid_argument("\"" + name + "\" does not fit a 32-bit integer");
            }
            set.Insert(key, winrt::box_value<std::int32_t>(value.asInt()));
        } else if (value.isString()) {
            set.Insert(key, winrt::box_value(winrt::to_hstring(value.asString())));
        } else if (value.isArray()) {
            winrt::com_array_hstring items;
            for (const auto& item : value) {
                // One item of another type rejects the whole message; an empty array is fine and
                // stays an empty string array.
                if (!item.isString()) {
                    throw std::invalid_argument("\"" + name + "\" must be an array of strings only");
                }
                items.push_back(winrt::to_hstring(item.asString()));
            }
            set.Insert(key, winrt::box_value(std::move(items)));
        } else {
            throw std::invalid_argument("\"" + name +
                                        "\" must be an integer, true/false, a string or an array of strings");
        }
    }
    return set;
}

std::string jsonFromValueSet(const ValueSet& set) {
    std::string text = "{";
    bool first = true;
    for (const auto& [key, value] : set.Entries()) {
        text += first ? "" : ",";
        first = false;
        text += toJsonLine(Json::Value(winrt::to_string(key))) + ":";
        // Stays null for a value of a type not listed below.
        Json::Value json;
        if (auto i = value.try_as<std::int32_t>()) {
            json = *i;
        } else if (auto b = value.try_as<bool>()) {
            json = *b;
        } else if (auto s = value.try_as<winrt::hstring>()) {
            json = winrt::to_string(*s);
        } else if (auto a = value.try_as<winrt::com_array_hstring>()) {
            json = Json::Value(Json::arrayValue);
            for (const auto& item : *a) {
                json.append(winrt::to_string(item));
            }
        }
        text += toJsonLine(json);
    }
    return text + "}";
}

std::string toJsonLine(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // An empty indentation drops line breaks, which keeps one value on one line; line breaks
    // inside strings are escaped.
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

} // namespace tervalo::appservice
