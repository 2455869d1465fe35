// Request heads as RFC 9112 frames them, with the limits nginx holds clients to.
#include "http/RequestHead.h"

#include "http/HttpHooks.h"

#include <array>
#include <cstdint>
#include <optional>

namespace tervalo::service {

namespace {

using State = RequestHead::State;

// `head` and `consumed` stay empty and 0, so a refusal carries nothing but its status.
RequestHead refused(int status) {
    RequestHead head;
    head.state = State::Refused;
    head.status = status;
    return head;
}

// Nothing read so far is kept in the result: once more bytes have arrived, readRequestHead reads
// the same request again from its first byte.
RequestHead incomplete(bool started, bool waitsForContinue = false) {
    RequestHead head;
    head.started = started;
    head.waitsForContinue = waitsForContinue;
    return head;
}

bool isTokenChar(char c) {
    auto byte = static_cast<unsigned char>(c);
    // The blank falls in the lower range, so this also refuses a name with a space before its
    // colon. The cast puts bytes from 0x80 up in the upper range, whether or not char is signed.
    if (byte <= 0x20 || byte >= 0x7F) {
        return false;
    }
    static constexpr std::string_view kSeparators = "\"(),/:;<=>?@[\\]{}";
    return kSeparators.find(c) == std::string_view::npos;
}

// Controls other than the tab can't stand in a request line or field (NUL, a bare CR, DEL, ...).
bool holdsControl(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so UTF-8 text in a target or value is let through. Compared as
        // a signed char they would be negative and count as controls.
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// ASCII letters only, so the process locale can't change which field names compare equal.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The line starting at `from` without its end (LF or CR LF), and where the next line starts.
struct Line {
    std::string_view text;
    std::size_t next = 0;
};
// Nullopt means that no LF has arrived yet, which callers take as "wait" or "too long". Only one
// CR is dropped: "a\r\r\n" keeps a CR in its text for holdsControl to find. From 0, "ab\r\ncd"
// gives "ab" and next 4. The text points into the input.
std::optional<Line> lineAt(std::string_view input, std::size_t from) {
    std::size_t end = input.find('\n', from);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view text = input.substr(from, end - from);
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    return Line{text, end + 1};
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    // Eighteen digits stay below 2^64, so the sum needs no overflow check. Leading zeros count
    // towards the eighteen.
    if (text.empty() || text.size() > 18) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::optional<std::uint64_t> hexadecimal(std::string_view text) {
    // Fifteen digits are 60 bits, so neither the value here nor the size + 1 in skipChunkedBody
    // can wrap.
    if (text.empty() || text.size() > 15) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9'                 ? c - '0'
                    : lower(c) >= 'a' && lower(c) <= 'f' ? lower(c) - 'a' + 10
                                                         : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

bool validRequestLine(std::string_view line) {
    static constexpr std::array<std::string_view, 9> methods = {
        "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};
    std::size_t first = line.find(' ');
    std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // Exactly two spaces: "GET  / HTTP/1.1" has three and is refused, as is a target with a space
    // in it.
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        return false;
    }
    std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, second - first - 1);
    std::string_view version = line.substr(second + 1);
    bool known = false;
    for (auto name : methods) {
        known = known || method == name;
    }
    return known && !target.empty() && (version == "HTTP/1.1" || version == "HTTP/1.0");
}

// The end of a chunked body that starts at `from`: Complete with `consumed`, Incomplete, or Refused.
RequestHead skipChunkedBody(std::string_view input, std::size_t from, const RequestLimits& limits) {
    std::size_t position = from;
    // Counts from the start of the body, size lines and line ends included, so a stream of tiny
    // chunks reaches the limit too.
    auto tooLong = [&] { return position - from > limits.discardedBody; };
    for (;;) {
        auto sizeLine = lineAt(input, position);
        if (!sizeLine) {
            return input.size() - position > limits.fieldLine ? refused(400) : incomplete(true);
        }
        // A chunk extension is dropped: "1A;name=x" leaves "1A", which is 26 bytes. Without a ";"
        // the whole line is kept.
        std::string_view sizeText = sizeLine->text.substr(0, sizeLine->text.find(';'));
        auto size = hexadecimal(trimmed(sizeText));
        if (!size || holdsControl(sizeLine->text)) {
            return refused(400);
        }
        position = sizeLine->next;
        if (*size == 0) {
            break;
        }
        // A body over the limit is not waited for: the request is complete now and the connection
        // closes after its reply. `consumed` is left for readRequestHead to set, as only it knows
        // where the head ended.
        if (*size > limits.discardedBody || tooLong()) {
            RequestHead head;
            head.state = State::Complete;
            head.closeAfterReply = true;
            return head;
        }
        // Waits for the data and at least one byte after it: a chunk of 5 needs 6 bytes. The step
        // over the data then can't pass the end of the input.
        if (input.size() - position < *size + 1) {
            return incomplete(true);
        }
        position += static_cast<std::size_t>(*size);
        auto end = lineAt(input, position);
        if (!end) {
            // A single byte may be the CR of a line end still arriving; two bytes without an LF
            // can't be one.
            return input.size() - position >= 2 ? refused(400) : incomplete(true);
        }
        // Data longer than its stated size shows up here: size 5 followed by "hello!" leaves "!"
        // before the line end.
        if (!end->text.empty()) {
            return refused(400);
        }
        position = end->next;
    }
    for (;;) { // trailer fields, up to the empty line
        auto trailer = lineAt(input, position);
        if (!trailer) {
            return input.size() - position > limits.fieldLine ? refused(431) : incomplete(true);
        }
        position = trailer->next;
        if (trailer->text.empty()) {
            break;
        }
        // Trailers share the body's limit. They are checked but never reach the head handed on.
        if (holdsControl(trailer->text) || tooLong()) {
            return refused(400);
        }
    }
    RequestHead head;
    head.state = State::Complete;
    // An offset from the start of the input, not of the body, so it covers the head as well.
    head.consumed = position;
    return head;
}

} // namespace

RequestHead readRequestHead(std::string_view input, const RequestLimits& limits) {
    bool started = !input.empty();
    // An empty line or two before a request are left over from a client's previous body: skip them.
    std::size_t position = 0;
    // Four bytes are two CR LF pairs. A third pair is read as an empty request line and refused
    // with 400. The skipped bytes still count in `consumed`.
    while (position < input.size() && position < 4 && (input[position] == '\r' || input[position] == '\n')) {
        ++position;
    }
    std::size_t lineStart = position;
    auto requestLine = lineAt(input, lineStart);
    if (!requestLine) {
        return input.size() - lineStart > limits.requestLine ? refused(414) : incomplete(started);
    }
    // The check above sees only a line without its end; this one catches a long line that arrived
    // whole.
    if (requestLine->text.size() > limits.requestLine) {
        return refused(414);
    }
    if (holdsControl(requestLine->text) || !validRequestLine(requestLine->text)) {
        return refused(400);
    }
    // validRequestLine has made sure of an eight-character version at the end, so the subtraction
    // can't wrap.
    bool http10 = requestLine->text.substr(requestLine->text.size() - 8) == "HTTP/1.0";

    // The head is built anew rather than copied, so lines the client ended with a bare LF go on
    // with CR LF.
    std::string head(requestLine->text);
    head += "\r\n";
    std::size_t sectionStart = requestLine->next;
    position = sectionStart;
    std::size_t fields = 0;
    std::optional<std::uint64_t> contentLength;
    bool lengthConflict = false;
    std::string transferEncoding;
    bool hasTransferEncoding = false;
    bool expectsContinue = false;
    std::vector<std::string> rangeFields;
    for (;;) {
        auto field = lineAt(input, position);
        if (!field) {
            std::size_t pending = input.size() - position;
            // The section limit is needed beside the line limit, since many short fields could
            // otherwise add up without end.
            return pending > limits.fieldLine || input.size() - sectionStart > limits.headerSection
                       ? refused(431)
                       : incomplete(true);
        }
        position = field->next;
        if (field->text.empty()) {
            break;
        }
        // The count is raised first: with the default limits the 100th field passes and the 101st
        // is refused.
        if (++fields > limits.fieldCount || field->text.size() > limits.fieldLine ||
            position - sectionStart > limits.headerSection) {
            return refused(431);
        }
        std::size_t colon = field->text.find(':');
        // A line folded onto the previous one, a name with blanks or kSeparators: not one field.
        if (colon == 0 || colon == std::string_view::npos || holdsControl(field->text)) {
            return refused(400);
        }
        std::string_view name = field->text.substr(0, colon);
        for (char c : name) {
            if (!isTokenChar(c)) {
                return refused(400);
            }
        }
        std::string_view value = trimmed(field->text.substr(colon + 1));
        if (equalsIgnoringCase(name, "Content-Length")) {
            auto length = decimal(value);
            if (!length) {
                return refused(400);
            }
            // Repeats are compared as numbers, so "5" and "05" agree. A conflict is remembered for
            // the check after the loop, because the next line overwrites the earlier length.
            lengthConflict = lengthConflict || (contentLength && *contentLength != *length);
            contentLength = length;
            continue;
        }
        if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            // Several fields are joined as one list: "gzip" and "chunked" become "gzip,chunked",
            // which is answered with 501 below. The flag, not the text, tells that a field was
            // there, so an empty value counts too.
            transferEncoding += (hasTransferEncoding ? "," : "") + std::string(value);
            hasTransferEncoding = true;
            continue;
        }
        if (equalsIgnoringCase(name, "Expect")) {
            expectsContinue = equalsIgnoringCase(value, "100-continue");
            continue;
        }
        if (equalsIgnoringCase(name, "Range")) {
            rangeFields.emplace_back(value);
            continue;
        }
        head.append(name);
        head += ": ";
        head.append(value);
        head += "\r\n";
    }
    head += "\r\n";
    std::size_t headEnd = position;

    // Two framings of one body would let another parser on the way see other requests than this one.
    if (lengthConflict || (hasTransferEncoding && (contentLength || http10))) {
        return refused(400);
    }
    RequestHead result;
    if (hasTransferEncoding) {
        if (!equalsIgnoringCase(trimmed(transferEncoding), "chunked")) {
            return refused(501);
        }
        result = skipChunkedBody(input, headEnd, limits);
    } else if (contentLength && *contentLength > limits.discardedBody) {
        // The reply goes out without waiting for any of the body, even when the client expects a
        // "100 Continue".
        result.state = State::Complete;
        result.closeAfterReply = true;
    } else {
        // Without a Content-Length the body is empty and the request is complete at the end of its
        // head.
        auto length = static_cast<std::size_t>(contentLength.value_or(0));
        if (input.size() - headEnd < length) {
            return incomplete(true, expectsContinue);
        }
        result.state = State::Complete;
        result.consumed = headEnd + length;
    }
    if (result.state == State::Incomplete) {
        // skipChunkedBody doesn't know of the Expect field, so its incomplete result gets the
        // answer here.
        result.waitsForContinue = expectsContinue;
        return result;
    }
    if (result.state == State::Complete) {
        result.head = std::move(head);
        result.rangeFields = std::move(rangeFields);
        if (result.closeAfterReply) {
            // The unread body stays in the input after the head; it must not be read as a next
            // request.
            result.consumed = headEnd;
        }
    }
    return result;
}

// The body limit counts twice because a chunk of up to the limit may start when that much has
// already been skipped. The defaults give 64 + 8192 + 65536 + 131072 + 16384 = 221248 bytes. A
// raised limit or a new wait in the reading has to be reflected here.
std::size_t longestIncomplete(const RequestLimits& limits) {
    // Leading empty lines, the request line, the header section, a body being skipped (the chunk that
    // passes its limit, and the framing lines around it).
    return 64 + limits.requestLine + limits.headerSection + 2 * limits.discardedBody + 2 * limits.fieldLine;
}

std::string refusalReply(int status) {
    // A status without a phrase of its own goes out with its number and "Bad Request", so a new
    // refusal status needs a line here.
    const char* reason = status == 414   ? "URI Too Long"
                         : status == 431 ? "Request Header Fields Too Large"
                         : status == 501 ? "Not Implemented"
                                         : "Bad Request";
    std::string page = errorPage(status);
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nConnection: close\r\n\r\n" + page;
}

} // namespace tervalo::service
