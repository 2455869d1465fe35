// JSON reading and writing of script values, written for the bridge: ordered keys, bounded nesting.
#include "reactnative/JSValueJson.h"

#include "win32/Unicode.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace winrt::Microsoft::ReactNative {
namespace {

// Converts JSON text to script values and script values back to JSON text. Reading is a single
// forward pass by recursive descent: the entry point skips leading space, the first character of
// each value picks a routine, and objects and arrays come back through the same dispatch for their
// contents. The routines share one read position and one error text, and a false result unwinds
// them all. Writing walks the value recursively and appends to a single string. The two directions
// treat invalid UTF-8 differently: reading rejects it, writing substitutes this character.
constexpr char32_t kReplacement = 0xFFFD;

// Bytes that stand for themselves both in JSON text and in the value.
bool isPlainAscii(unsigned char c) {
    // The quote ends a text, the backslash starts an escape, bytes below 0x20 must be escaped, and
    // bytes from 0x80 up need a UTF-8 check first. 0x7F counts as plain.
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Good for one run, since position and error are never reset. Each parse routine starts with at_
// on the first character of its construct and, on success, leaves it just past the last one.
class Parser {
public:
    Parser(std::string_view text, size_t maxDepth) : text_(text), maxDepth_(maxDepth) {}

    JSValueParseResult run() {
        JSValueParseResult result;
        JSValue value;
        skipSpace();
        if (!parseValue(value, 0)) {
            result.error = error_;
            return result;
        }
        skipSpace();
        // One text holds exactly one value: "1 2" reads the 1, then fails at offset 2.
        if (at_ != text_.size()) {
            fail("unexpected text after the value");
            result.error = error_;
            return result;
        }
        // The value is handed over only here, so a failed parse never exposes a half-built one.
        result.value = std::move(value);
        return result;
    }

private:
    bool fail(const char* what) {
        // The first message wins, and it carries the byte offset at_ has at that moment, so
        // callers must not move at_ before reporting.
        if (error_.empty()) {
            error_ = "at offset " + std::to_string(at_) + ": " + what;
        }
        return false;
    }

    void skipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    // Compares only the word's own length, so "truex" passes here and the leftover x is rejected
    // by whoever reads next. Text that ends early gives a shorter piece and fails the comparison.
    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) {
            return fail("unknown literal");
        }
        at_ += word.size();
        return true;
    }

    bool parseValue(JSValue& out, size_t depth) {
        if (at_ >= text_.size()) {
            return fail("unexpected end of text");
        }
        // Depth counts open containers, with the outermost at 1. A maxDepth of 1 accepts "[1]" and
        // refuses "[[1]]"; 0 allows only values that are not containers.
        switch (text_[at_]) {
        case '{':
            return parseObject(out, depth + 1);
        case '[':
            return parseArray(out, depth + 1);
        case '"': {
            std::string text;
            if (!parseString(text)) {
                return false;
            }
            out = JSValue(std::move(text));
            return true;
        }
        case 't':
            // The value is set before the word is checked; that is harmless because callers drop
            // it when false comes back.
            out = JSValue(true);
            return literal("true");
        case 'f':
            out = JSValue(false);
            return literal("false");
        case 'n':
            out = JSValue();
            return literal("null");
        default:
            return parseNumber(out);
        }
    }

    bool parseObject(JSValue& out, size_t depth) {
        // Checked before anything is consumed or recursed into, so hostile or accidental nesting
        // cannot grow the call stack beyond the limit, and the error offset points at the bracket.
        if (depth > maxDepth_) {
            return fail("nesting too deep");
        }
        ++at_;
        JSValueObject object;
        skipSpace();
        // The empty object is settled before the loop. Inside the loop a key is mandatory, which
        // is why a trailing comma, as in {"a":1,}, fails.
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            out = JSValue(std::move(object));
            return true;
        }
        for (;;) {
            skipSpace();
            if (at_ >= text_.size() || text_[at_] != '"') {
                return fail("expected a key");
            }
            std::string key;
            if (!parseString(key)) {
                return false;
            }
            skipSpace();
            if (at_ >= text_.size() || text_[at_] != ':') {
                return fail("expected ':'");
            }
            ++at_;
            skipSpace();
            JSValue value;
            // Depth is passed on unchanged because parseValue adds the one for the next bracket.
            if (!parseValue(value, depth)) {
                return false;
            }
            // A repeated key keeps its first place and takes the last value: {"a":1,"b":2,"a":3}
            // yields a = 3, then b = 2.
            object.insert_or_assign(key, std::move(value));
            skipSpace();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == '}') {
                ++at_;
                out = JSValue(std::move(object));
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    bool parseArray(JSValue& out, size_t depth) {
        if (depth > maxDepth_) {
            return fail("nesting too deep");
        }
        ++at_;
        JSValueArray array;
        skipSpace();
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            out = JSValue(std::move(array));
            return true;
        }
        for (;;) {
            skipSpace();
            JSValue value;
            // After a comma another value must follow: in "[1,]" the bracket falls through to
            // parseNumber and is refused.
            if (!parseValue(value, depth)) {
                return false;
            }
            array.push_back(std::move(value));
            skipSpace();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == ']') {
                ++at_;
                out = JSValue(std::move(array));
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    // Expects at_ on the first digit, just past the u.
    bool hex4(char32_t& code) {
        if (at_ + 4 > text_.size()) {
            return fail("short \\u escape");
        }
        unsigned value = 0;
        auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, value, 16);
        // Conversion stops quietly at the first non-hex character, so "12G4" would give 0x12;
        // requiring the end to be four characters on rejects it.
        if (error != std::errc() || end != text_.data() + at_ + 4) {
            return fail("bad \\u escape");
        }
        at_ += 4;
        code = value;
        return true;
    }

    // Appends without clearing, so out must arrive empty; after a failure it may hold the part
    // read so far.
    bool parseString(std::string& out) {
        ++at_;
        for (;;) {
            if (at_ >= text_.size()) {
                return fail("unterminated text");
            }
            unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) {
                return fail("control character in text");
            }
            if (c == '\\') {
                if (!parseEscape(out)) {
                    return false;
                }
                continue;
            }
            if (c < 0x80) {
                // Plain ASCII is copied a run at a time.
                size_t end = at_ + 1;
                while (end < text_.size() && isPlainAscii(static_cast<unsigned char>(text_[end]))) {
                    ++end;
                }
                out.append(text_.substr(at_, end - at_));
                at_ = end;
                continue;
            }
            // Gives the length of the whole sequence, or 0 when it is malformed; valid sequences
            // are copied byte for byte.
            size_t length = win32::Utf8SequenceLength(text_, at_);
            if (length == 0) {
                return fail("invalid UTF-8");
            }
            out.append(text_.substr(at_, length));
            at_ += length;
        }
    }

    bool parseEscape(std::string& out) {
        ++at_;
        if (at_ >= text_.size()) {
            return fail("unterminated escape");
        }
        char c = text_[at_++];
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out.push_back(c);
            return true;
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'u':
            break;
        default:
            // The letter has already been consumed, so step back to make the reported offset point
            // at it.
            --at_;
            return fail("unknown escape");
        }
        char32_t code = 0;
        if (!hex4(code)) {
            return false;
        }
        if (code >= 0xD800 && code <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
            size_t mark = at_;
            at_ += 2;
            char32_t low = 0;
            if (!hex4(low)) {
                return false;
            }
            if (low >= 0xDC00 && low <= 0xDFFF) {
                win32::AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
                return true;
            }
            // Not a pair: the high half stands alone, the next escape is read on its own.
            at_ = mark;
        }
        win32::AppendUtf8(out, code >= 0xD800 && code <= 0xDFFF ? kReplacement : code);
        return true;
    }

    // Walks the JSON grammar first and converts afterwards, because from_chars alone would also
    // take forms JSON forbids, such as "01" or "1.". Any character that starts no other value also
    // lands here.
    bool parseNumber(JSValue& out) {
        size_t start = at_;
        auto digit = [&] { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; };
        if (at_ < text_.size() && text_[at_] == '-') {
            ++at_;
        }
        if (!digit()) {
            return fail("unexpected character");
        }
        // A leading zero stands alone: "012" stops after the 0 and the caller rejects the rest.
        if (text_[at_] == '0') {
            ++at_;
        } else {
            while (digit()) {
                ++at_;
            }
        }
        bool integral = true;
        if (at_ < text_.size() && text_[at_] == '.') {
            integral = false;
            ++at_;
            if (!digit()) {
                return fail("expected a digit after '.'");
            }
            while (digit()) {
                ++at_;
            }
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            integral = false;
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
                ++at_;
            }
            if (!digit()) {
                return fail("expected an exponent");
            }
            while (digit()) {
                ++at_;
            }
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        // Only digits without fraction or exponent become Int64; "1.0" and "1e2" are doubles. An
        // integer that does not fit, such as 9223372036854775808, falls through and is read as a
        // double.
        if (integral) {
            std::int64_t value = 0;
            auto [end, error] = std::from_chars(first, last, value);
            if (error == std::errc() && end == last) {
                out = JSValue(value);
                return true;
            }
        }
        double value = 0.0;
        auto [end, error] = std::from_chars(first, last, value);
        // from_chars leaves value untouched in this case, so the result is chosen here: 1e400
        // gives infinity, 1e-400 gives 0, and a leading minus flips the sign.
        if (error == std::errc::result_out_of_range) {
            // Beyond the double range: infinity, or zero for a vanishing exponent, as JSON.parse reads it.
            std::string_view number(first, static_cast<size_t>(last - first));
            double magnitude = DecimalVanishes(number) ? 0.0 : std::numeric_limits<double>::infinity();
            out = JSValue(number.front() == '-' ? -magnitude : magnitude);
            return true;
        }
        if (error != std::errc() || end != last) {
            return fail("bad number");
        }
        out = JSValue(value);
        return true;
    }

    // A view, not a copy: the caller's text must outlive the parser.
    std::string_view text_;
    size_t maxDepth_;
    // Must not pass text_.size(), since substr throws beyond the end.
    size_t at_ = 0;
    // Empty means nothing has failed yet; fail relies on that.
    std::string error_;
};

} // namespace

// Syntax errors are returned in the result, not thrown. The text is needed only during the call,
// as parsed strings are copies.
JSValueParseResult ParseJSValue(std::string_view text, size_t maxDepth) {
    return Parser(text, maxDepth).run();
}

// Appends the text with its quotes and keeps what out already holds. Slashes and valid non-ASCII
// characters are written unescaped.
void AppendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    size_t at = 0;
    while (at < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (isPlainAscii(c)) {
            size_t end = at + 1;
            while (end < text.size() && isPlainAscii(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            out.append(text.substr(at, end - at));
            at = end;
            continue;
        }
        if (c >= 0x80) {
            size_t length = win32::Utf8SequenceLength(text, at);
            if (length == 0) {
                // Each bad byte becomes one U+FFFD and reading resumes at the next byte, so
                // damaged text still produces valid JSON.
                win32::AppendUtf8(out, kReplacement);
                ++at;
                continue;
            }
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        ++at;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof(escape), "\\u%04x", c);
                out += escape;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
}

void AppendJsonText(std::string& out, const JSValue& value) {
    // The type is tested first, so the pointer fetched in each case below cannot be null.
    switch (value.Type()) {
    case JSValueType::Null:
        out += "null";
        return;
    case JSValueType::Boolean:
        out += *value.TryGetBoolean() ? "true" : "false";
        return;
    case JSValueType::Int64:
        out += std::to_string(*value.TryGetInt64());
        return;
    // The Double kind is not kept in the text: 3.0 is written as 3 and reads back as an Int64,
    // which still compares equal.
    case JSValueType::Double: {
        double number = *value.TryGetDouble();
        // JSON has no notation for NaN or infinity, so a number read from 1e400 is written back as
        // null.
        if (!std::isfinite(number)) {
            out += "null";
            return;
        }
        // The script's own number text (as JSON.stringify writes it; -0 as "0").
        out += NumberToString(number);
        return;
    }
    case JSValueType::String:
        AppendJsonString(out, *value.TryGetString());
        return;
    case JSValueType::Array: {
        out.push_back('[');
        bool first = true;
        for (const auto& item : *value.TryGetArray()) {
            // The comma goes before every item but the first, so an empty array comes out as []
            // and nothing trails.
            if (!first) {
                out.push_back(',');
            }
            first = false;
            AppendJsonText(out, item);
        }
        out.push_back(']');
        return;
    }
    case JSValueType::Object: {
        out.push_back('{');
        bool first = true;
        // Members are written in the object's own insertion order, so reading and writing again
        // preserves key order.
        for (const auto& [key, item] : *value.TryGetObject()) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            AppendJsonString(out, key);
            out.push_back(':');
            AppendJsonText(out, item);
        }
        out.push_back('}');
        return;
    }
    }
}

std::string ToJsonText(const JSValue& value) {
    std::string out;
    AppendJsonText(out, value);
    return out;
}

} // namespace winrt::Microsoft::ReactNative
