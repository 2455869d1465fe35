// Encoding and strict decoding of App Service frames. All integers are little-endian.
#include "appservice/WireFormat.h"

#include <string>

namespace tervalo::appservice {
namespace {

using winrt::hstring;
using winrt::Windows::Foundation::IInspectable;
using winrt::Windows::Foundation::Collections::ValueSet;

// Turns frames into bytes and back through two mirrored helpers: Writer appends to a growing
// buffer, and Reader walks a span with a position that only moves forward. encodeFrame writes a
// kind byte and the frame's fields, then puts the length in front; decodeLength reads that prefix
// and decodePayload reads the rest. The field order in the two directions must stay the same, so a
// change to one needs the matching change to the other. Input that breaks a rule ends in a
// WireError rather than a partly filled frame.
class Writer {
public:
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    // The length counts UTF-16 units, not bytes or characters, and each unit goes low byte first:
    // "Hi" becomes 02 00 00 00 48 00 69 00.
    void string(const hstring& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        for (char16_t unit : s.str()) {
            bytes_.push_back(static_cast<std::uint8_t>(unit & 0xFF));
            bytes_.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
        // Checked after each string, so an oversized message stops early instead of being built
        // whole. It also catches a string whose size did not fit the 32-bit count written above.
        checkSize();
    }
    void valueSet(const ValueSet& set) {
        // Works on a snapshot, so the count and the entries that follow agree even if another
        // thread changes the set meanwhile.
        auto entries = set.Entries();
        u32(static_cast<std::uint32_t>(entries.size()));
        for (const auto& [key, value] : entries) {
            string(key);
            this->value(key, value);
        }
    }
    void value(const hstring& key, const IInspectable& value) {
        if (auto v = value.try_as<std::int32_t>()) {
            u8(static_cast<std::uint8_t>(ValueKind::Int32));
            // The cast keeps the bit pattern, so -1 goes out as FF FF FF FF and the reader's cast
            // restores it.
            u32(static_cast<std::uint32_t>(*v));
        } else if (auto b = value.try_as<bool>()) {
            u8(static_cast<std::uint8_t>(ValueKind::Boolean));
            u8(*b ? 1 : 0);
        } else if (auto s = value.try_as<hstring>()) {
            u8(static_cast<std::uint8_t>(ValueKind::String));
            string(*s);
        } else if (auto a = value.try_as<winrt::com_array_hstring>()) {
            u8(static_cast<std::uint8_t>(ValueKind::StringArray));
            u32(static_cast<std::uint32_t>(a->size()));
            for (const auto& item : *a) {
                string(item);
            }
        } else {
            throw WireError("the value of \"" + winrt::to_string(key) +
                            "\" is not a 32-bit integer, boolean, string or string array");
        }
    }
    // The prefix counts only the content, not itself: 11 bytes of content give 0B 00 00 00 and a
    // frame of 15 bytes. The size check comes first, so the length fits 32 bits.
    std::vector<std::uint8_t> finish() {
        checkSize();
        std::vector<std::uint8_t> frame;
        frame.reserve(bytes_.size() + 4);
        auto length = static_cast<std::uint32_t>(bytes_.size());
        for (int i = 0; i < 4; ++i) {
            frame.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
        }
        frame.insert(frame.end(), bytes_.begin(), bytes_.end());
        return frame;
    }

private:
    void checkSize() const {
        if (bytes_.size() > kMaxFrameSize) {
            throw WireError("frame larger than " + std::to_string(kMaxFrameSize) + " bytes");
        }
    }
    std::vector<std::uint8_t> bytes_;
};

class Reader {
public:
    // Only views the bytes; the caller's buffer must outlive the reader.
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t u8() {
        need(1);
        return bytes_[pos_++];
    }
    std::uint32_t u32() {
        need(4);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<std::uint32_t>(bytes_[pos_++]) << (8 * i);
        }
        return v;
    }
    std::uint64_t u64() {
        need(8);
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v |= static_cast<std::uint64_t>(bytes_[pos_++]) << (8 * i);
        }
        return v;
    }
    hstring string() {
        std::uint32_t units = u32();
        // Dividing what remains avoids doubling the count, which can wrap: 0x80000001 units times
        // 2 is 2 in 32 bits. The test must come before the allocation below, or a few bytes could
        // ask for gigabytes.
        if (units > remaining() / 2) {
            throw WireError("string longer than its frame");
        }
        std::u16string text(units, u'\0');
        for (auto& unit : text) {
            unit = static_cast<char16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
            pos_ += 2;
        }
        return hstring(std::move(text));
    }
    ValueSet valueSet() {
        std::uint32_t count = u32();
        // Each entry takes at least a key length and a kind byte.
        if (count > remaining() / 5) {
            throw WireError("value set count larger than its frame");
        }
        ValueSet set;
        for (std::uint32_t i = 0; i < count; ++i) {
            hstring key = string();
            // Tested here so that a repeated key surfaces as a WireError; Add would throw a
            // different error type.
            if (set.HasKey(key)) {
                throw WireError("duplicate key \"" + winrt::to_string(key) + "\"");
            }
            set.Add(key, value());
        }
        return set;
    }
    IInspectable value() {
        switch (static_cast<ValueKind>(u8())) {
        case ValueKind::Int32:
            return winrt::box_value(static_cast<std::int32_t>(u32()));
        case ValueKind::Boolean: {
            std::uint8_t b = u8();
            // Accepting only 0 and 1 gives each boolean a single encoding, so a decoded frame
            // encodes back to the same bytes.
            if (b > 1) {
                throw WireError("boolean that is neither 0 nor 1");
            }
            return winrt::box_value(b == 1);
        }
        case ValueKind::String:
            return winrt::box_value(string());
        case ValueKind::StringArray: {
            std::uint32_t count = u32();
            // An item takes at least its 4-byte length, so 12 remaining bytes allow at most 3
            // items. This bounds the reserve below.
            if (count > remaining() / 4) {
                throw WireError("string array count larger than its frame");
            }
            winrt::com_array_hstring items;
            items.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                items.push_back(string());
            }
            return winrt::box_value(std::move(items));
        }
        }
        // Reached when the kind byte matches no case above.
        throw WireError("unknown value kind");
    }
    void end() const {
        if (pos_ != bytes_.size()) {
            throw WireError("trailing bytes after the frame's content");
        }
    }

private:
    size_t remaining() const { return bytes_.size() - pos_; }
    // Must run before bytes_ is indexed. It keeps pos_ at or below the size, so the subtraction in
    // remaining() can't wrap.
    void need(size_t n) const {
        if (remaining() < n) {
            throw WireError("truncated frame");
        }
    }
    std::span<const std::uint8_t> bytes_;
    size_t pos_ = 0;
};

} // namespace

std::vector<std::uint8_t> encodeFrame(const Frame& frame) {
    Writer w;
    std::visit(
        [&](const auto& f) {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, HelloFrame>) {
                w.u8(static_cast<std::uint8_t>(FrameKind::Hello));
                w.u32(f.version);
                w.string(f.packageFamilyName);
                w.string(f.appServiceName);
            } else if constexpr (std::is_same_v<T, HelloReplyFrame>) {
                w.u8(static_cast<std::uint8_t>(FrameKind::HelloReply));
                w.u8(f.status);
            } else if constexpr (std::is_same_v<T, RequestFrame>) {
                w.u8(static_cast<std::uint8_t>(FrameKind::Request));
                w.u64(f.id);
                w.valueSet(f.message);
            } else {
                // The last branch takes whatever type is left, now ResponseFrame. A new frame type
                // needs its own branch above, a kind and a case in decodePayload.
                w.u8(static_cast<std::uint8_t>(FrameKind::Response));
                w.u64(f.id);
                w.u8(f.status);
                // The flag tells a missing message from an empty one: 0 ends the frame, while 1 is
                // followed by a set whose count may be 0.
                w.u8(f.message ? 1 : 0);
                if (f.message) {
                    w.valueSet(*f.message);
                }
            }
        },
        frame);
    return w.finish();
}

Frame decodePayload(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    Frame frame;
    switch (static_cast<FrameKind>(r.u8())) {
    case FrameKind::Hello: {
        HelloFrame f;
        // The version is handed on as read; whether it is acceptable is not decided by the
        // decoder.
        f.version = r.u32();
        f.packageFamilyName = r.string();
        f.appServiceName = r.string();
        frame = std::move(f);
        break;
    }
    case FrameKind::HelloReply:
        frame = HelloReplyFrame{r.u8()};
        break;
    case FrameKind::Request: {
        RequestFrame f;
        f.id = r.u64();
        f.message = r.valueSet();
        frame = std::move(f);
        break;
    }
    case FrameKind::Response: {
        ResponseFrame f;
        f.id = r.u64();
        f.status = r.u8();
        std::uint8_t hasMessage = r.u8();
        if (hasMessage > 1) {
            throw WireError("message flag that is neither 0 nor 1");
        }
        if (hasMessage == 1) {
            f.message = r.valueSet();
        }
        frame = std::move(f);
        break;
    }
    default:
        throw WireError("unknown frame kind");
    }
    // Runs after every kind, so a well-formed frame followed by extra bytes is still refused.
    r.end();
    return frame;
}

std::uint32_t decodeLength(std::span<const std::uint8_t, 4> prefix) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        length |= static_cast<std::uint32_t>(prefix[i]) << (8 * i);
    }
    // Zero is refused because a payload has at least its kind byte. The bytes 00 00 00 7F give
    // 2130706432, over the limit of 16777216.
    if (length == 0 || length > kMaxFrameSize) {
        throw WireError("frame length " + std::to_string(length) + " outside 1.." +
                        std::to_string(kMaxFrameSize));
    }
    return length;
}

} // namespace tervalo::appservice
