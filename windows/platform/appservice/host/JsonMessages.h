// JSON forms of value sets for the test host: an integer is a boxed 32-bit integer, true/false a
// boolean, a string a text, an array of strings a text array; nothing else travels.
#pragma once

#include "appservice/ValueSet.h"

#include <json/json.h>

#include <string>

namespace tervalo::appservice {

// Throws std::invalid_argument naming the key and why its value can't be sent.
winrt::Windows::Foundation::Collections::ValueSet valueSetFromJson(const Json::Value& object);
// One-line JSON text of a value set, keys in the set's order (the order the peer inserted them).
std::string jsonFromValueSet(const winrt::Windows::Foundation::Collections::ValueSet& set);
std::string toJsonLine(const Json::Value& value);

} // namespace tervalo::appservice
