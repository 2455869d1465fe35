// Script values: ordered objects and the host's forgiving conversions.
#include "reactnative/JSValue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace winrt::Microsoft::ReactNative {
namespace {

// Holds script values and converts between them without throwing on a kind that doesn't fit: a
// failed lookup or conversion gives null, zero, an empty text or one of these shared empty
// containers. Objects keep their entries in insertion order in a vector, and beyond
// kIndexThreshold entries a hash index from key to position speeds up lookups; every change of
// positions must be carried into that index. Text becomes a number through parseNumber, and a
// number becomes text through NumberToString, both following the script's rules.
const JSValueObject emptyObject;
const JSValueArray emptyArray;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Numeric text as the script's Number() reads it: surrounding white space allowed, empty reads 0; anything
// unreadable reads NaN.
double parseNumber(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return 0.0;
    }
    std::string_view digits = text;
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no leading "+".
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits == "Infinity") {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    // Hexadecimal is read only without a sign: "0x1F" gives 31, while "-0x1F" falls through to the
    // decimal path, which stops at the "x" and gives NaN.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') && !negative &&
        text.front() != '+') {
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(digits.data() + 2, digits.data() + digits.size(), value, 16);
        if (error == std::errc() && end == digits.data() + digits.size()) {
            return static_cast<double>(value);
        }
        return std::numeric_limits<double>::quiet_NaN();
    }
    // Keeps out what from_chars would accept but the script doesn't: "inf", "nan" and a second
    // minus sign as in "--5".
    if (digits.empty() ||
        !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.')) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double value = 0.0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be used up, so "12px" gives NaN. An out-of-range number passes, as
    // from_chars still reports where its text ended.
    if (end != digits.data() + digits.size() ||
        (error != std::errc() && error != std::errc::result_out_of_range)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow or underflow; the script gives infinity or zero.
        value = DecimalVanishes(digits) ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

// Drops the fraction, so -2.9 gives -2. NaN and values out of range are dealt with before the
// cast, which would be undefined for them.
std::int64_t truncateToInt64(double value) noexcept {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exactly representable; anything at or above it clamps.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // Strictly less, because -2^63 is itself a valid result and can be cast.
    if (value < -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

} // namespace

const JSValue JSValue::Null;

// When a key is repeated, the last value wins but the entry stays where the key first appeared.
JSValueObject::JSValueObject(std::initializer_list<value_type> entries) {
    for (const auto& entry : entries) {
        insert_or_assign(entry.first, entry.second);
    }
}

// The index is held by a unique_ptr and can't be copied, so the copy builds its own.
JSValueObject::JSValueObject(const JSValueObject& other) : entries_(other.entries_) {
    rebuildIndex();
}

// The index stores positions, not pointers into entries_, so it stays right when both are moved
// together.
JSValueObject::JSValueObject(JSValueObject&& other) noexcept = default;
JSValueObject& JSValueObject::operator=(JSValueObject&& other) noexcept = default;

JSValueObject& JSValueObject::operator=(const JSValueObject& other) {
    if (this != &other) {
        entries_ = other.entries_;
        rebuildIndex();
    }
    return *this;
}

JSValueObject::~JSValueObject() = default;

// Returns entries_.size() for an unknown key; callers test for that value. The linear scan serves
// objects too small to have an index.
size_t JSValueObject::indexOf(std::string_view key) const {
    if (index_) {
        auto found = index_->find(std::string(key));
        return found == index_->end() ? entries_.size() : found->second;
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == key) {
            return i;
        }
    }
    return entries_.size();
}

// Keeps the rule that an index exists only above kIndexThreshold entries, so an object that
// shrinks to the threshold drops it.
void JSValueObject::rebuildIndex() {
    if (entries_.size() <= kIndexThreshold) {
        index_.reset();
        return;
    }
    index_ = std::make_unique<std::unordered_map<std::string, size_t>>();
    index_->reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        index_->emplace(entries_[i].first, i);
    }
}

JSValueObject::const_iterator JSValueObject::find(std::string_view key) const {
    // For an unknown key the offset equals the size, which makes this end().
    return entries_.begin() + static_cast<std::ptrdiff_t>(indexOf(key));
}

// An unknown key is appended with a null value. The reference points into the vector, so adding or
// erasing another key may invalidate it.
JSValue& JSValueObject::operator[](std::string_view key) {
    size_t at = indexOf(key);
    if (at == entries_.size()) {
        entries_.emplace_back(std::string(key), JSValue());
        if (index_) {
            // The size before the append, held in at, is exactly the new entry's position.
            index_->emplace(entries_.back().first, at);
        } else if (entries_.size() > kIndexThreshold) {
            // Reached by the append that first takes the object over the threshold; the rebuild
            // covers the new entry as well.
            rebuildIndex();
        }
    }
    return entries_[at].second;
}

void JSValueObject::insert_or_assign(std::string_view key, JSValue value) {
    (*this)[key] = std::move(value);
}

bool JSValueObject::erase(std::string_view key) {
    size_t at = indexOf(key);
    if (at == entries_.size()) {
        return false;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    // Every entry behind the erased one has moved down by one, so the stored positions are no
    // longer right.
    rebuildIndex();
    return true;
}

bool operator==(const JSValueObject& a, const JSValueObject& b) {
    // Key order is not part of equality: {a,b} and {b,a} describe the same object.
    if (a.size() != b.size()) {
        return false;
    }
    // Checking one direction is enough: keys are unique and the sizes match, so if each key of a
    // is found in b, b has no others.
    for (const auto& [key, value] : a) {
        auto other = b.find(key);
        if (other == b.end() || !(other->second == value)) {
            return false;
        }
    }
    return true;
}

const JSValueObject& JSValue::AsObject() const noexcept {
    const JSValueObject* object = TryGetObject();
    // The fallback lives for the whole program, which is why a reference can be returned for a
    // value of another kind.
    return object != nullptr ? *object : emptyObject;
}

const JSValueArray& JSValue::AsArray() const noexcept {
    const JSValueArray* array = TryGetArray();
    return array != nullptr ? *array : emptyArray;
}

std::string JSValue::AsString() const {
    switch (Type()) {
    case JSValueType::String:
        return *TryGetString();
    case JSValueType::Boolean:
        return *TryGetBoolean() ? "true" : "false";
    case JSValueType::Int64:
        return std::to_string(*TryGetInt64());
    case JSValueType::Double:
        return NumberToString(*TryGetDouble());
    // Null, objects and arrays all read as "", so a caller that must tell them apart has to check
    // Type() first.
    default:
        return "";
    }
}

bool JSValue::AsBoolean() const noexcept {
    switch (Type()) {
    case JSValueType::Null:
        return false;
    case JSValueType::Boolean:
        return *TryGetBoolean();
    case JSValueType::Int64:
        return *TryGetInt64() != 0;
    case JSValueType::Double: {
        double value = *TryGetDouble();
        return value != 0.0 && !std::isnan(value);
    }
    case JSValueType::String:
        return !TryGetString()->empty();
    // Objects and arrays count as true even when empty, and so do the texts "false" and "0", as
    // only the empty text is false.
    default:
        return true;
    }
}

std::int64_t JSValue::AsInt64() const noexcept {
    switch (Type()) {
    case JSValueType::Int64:
        return *TryGetInt64();
    case JSValueType::Double:
        return truncateToInt64(*TryGetDouble());
    case JSValueType::Boolean:
        return *TryGetBoolean() ? 1 : 0;
    case JSValueType::String:
        // "12.7" gives 12, and "abc" gives 0 by way of NaN. The text passes through double, so
        // integers beyond 2^53 may be rounded.
        return truncateToInt64(parseNumber(*TryGetString()));
    default:
        return 0;
    }
}

double JSValue::AsDouble() const noexcept {
    switch (Type()) {
    case JSValueType::Double:
        return *TryGetDouble();
    case JSValueType::Int64:
        return static_cast<double>(*TryGetInt64());
    case JSValueType::Boolean:
        return *TryGetBoolean() ? 1.0 : 0.0;
    case JSValueType::String: {
        double value = parseNumber(*TryGetString());
        // Unreadable text gives 0, whereas a Double that already holds NaN is returned as NaN
        // above.
        return std::isnan(value) ? 0.0 : value;
    }
    default:
        return 0.0;
    }
}

// A wrong kind or unknown key gives the shared Null, so lookups can be chained: value["a"]["b"] is
// null when "a" is missing.
const JSValue& JSValue::operator[](std::string_view key) const noexcept {
    const JSValueObject* object = TryGetObject();
    if (object == nullptr) {
        return Null;
    }
    auto found = object->find(key);
    return found == object->end() ? Null : found->second;
}

const JSValue& JSValue::operator[](size_t index) const noexcept {
    const JSValueArray* array = TryGetArray();
    if (array == nullptr || index >= array->size()) {
        return Null;
    }
    return (*array)[index];
}

bool operator==(const JSValue& a, const JSValue& b) {
    if (a.IsNumber() && b.IsNumber()) {
        // Two integers are compared exactly, since as doubles 2^53 and 2^53 + 1 would look equal.
        // A mixed pair goes through double, so 1 equals 1.0.
        if (a.Type() == JSValueType::Int64 && b.Type() == JSValueType::Int64) {
            return *a.TryGetInt64() == *b.TryGetInt64();
        }
        return a.AsDouble() == b.AsDouble();
    }
    return a.value_ == b.value_;
}

std::string NumberToString(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    // Negative zero is caught here too and prints without its sign.
    if (value == 0.0) {
        return "0";
    }
    // The shortest round-trip digits, laid out by the script's Number-to-text rules.
    char buffer[64];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof(buffer), std::fabs(value), std::chars_format::scientific);
    if (error != std::errc()) {
        return "NaN";
    }
    std::string_view scientific(buffer, static_cast<size_t>(end - buffer));
    size_t e = scientific.find('e');
    std::string digits;
    // Leaves the bare digits: 123.45 is written as 1.2345e+02, which gives "12345" with exponent
    // 2.
    for (char c : scientific.substr(0, e)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    // atoi takes the "+" in "+02" but needs a terminated text, hence the copy of the slice.
    int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
    int k = static_cast<int>(digits.size());
    // n is where the decimal point falls, counted from the first digit: for 123.45, k is 5 and n
    // is 3, so the second branch puts the point after "123".
    int n = exponent + 1;
    std::string text = value < 0 ? "-" : "";
    // A whole number, padded with zeros: 1200 has the digits "12" and n = 4, so two zeros follow.
    // From 1e21 on, n exceeds 21 and the exponent form is used.
    if (k <= n && n <= 21) {
        text += digits + std::string(static_cast<size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        text += digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
    } else if (-6 < n && n <= 0) {
        text += "0." + std::string(static_cast<size_t>(-n), '0') + digits;
    } else {
        text += digits.substr(0, 1);
        if (k > 1) {
            text += "." + digits.substr(1);
        }
        text += (n - 1 >= 0 ? "e+" : "e-") + std::to_string(std::abs(n - 1));
    }
    return text;
}

// Tells whether a number too extreme for a double is too small rather than too large, by finding
// the power of ten of its first nonzero digit. It expects text already recognised as a decimal
// number, since the exponent's characters are used as digits unchecked.
bool DecimalVanishes(std::string_view number) noexcept {
    if (!number.empty() && (number.front() == '-' || number.front() == '+')) {
        number.remove_prefix(1);
    }
    size_t e = number.find_first_of("eE");
    std::string_view mantissa = number.substr(0, e);
    // The exponent saturates: past a billion, only its sign matters.
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view text = number.substr(e + 1);
        bool negative = !text.empty() && text.front() == '-';
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            text.remove_prefix(1);
        }
        for (char c : text) {
            // Capping at every step keeps the product far from overflow, however many digits the
            // exponent has.
            exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
        }
        exponent = negative ? -exponent : exponent;
    }
    size_t dot = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
    long long lead = 0;
    if (size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
        // Leading zeros don't count: in "0012" the first nonzero digit stands for tens, so lead is
        // 1.
        lead = static_cast<long long>(whole.size() - first) - 1;
    } else if (size_t first = fraction.find_first_not_of('0'); first != std::string_view::npos) {
        // In ".001" two zeros come first, so lead is -3.
        lead = -static_cast<long long>(first) - 1;
    } else {
        return true; // all zeros
    }
    // "1e-400" gives 0 - 400, which is negative, so it vanishes; "1e999" gives 999, and
    // parseNumber returns infinity.
    return lead + exponent < 0;
}

} // namespace winrt::Microsoft::ReactNative
