// HTTP/1.1 request framing (see http_wire.h).
#include "server/http_wire.h"

#include <algorithm>

namespace {

// Chunk-size and trailer lines are short; anything longer is an attack.
constexpr size_t kMaxChunkLineBytes = 4096;
// A body larger than this cannot be meant: the service's largest is a few MB.
constexpr uint64_t kMaxBodyLength = uint64_t{1} << 62;

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

// An empty text is no token, so a request line that starts with a space or a header line that
// starts with a colon is refused.
bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Only ASCII letters change and no locale is consulted; every other byte passes through as it is.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Gives -1 for anything that is not a hex digit, so callers must test the sign before they use the
// value.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The next line of data from *pos: its text without the line end. False
// when no line end follows yet. A bare LF also ends a line.
bool NextLine(std::string_view data, size_t* pos, std::string_view* line) {
    size_t end = data.find('\n', *pos);
    if (end == std::string_view::npos) return false;
    // The test end > *pos keeps the look-back inside this line: for an empty line, data[end - 1]
    // would belong to the line before, or lie in front of the data.
    size_t stop = end > *pos && data[end - 1] == '\r' ? end - 1 : end;
    *line = data.substr(*pos, stop - *pos);
    *pos = end + 1;
    return true;
}

// Cuts at the first and the last space: "GET /a HTTP/1.1" has them at 3 and 6, which leaves "/a"
// as the target. A further space would fall inside the target and is refused by the loop below.
// Only targets that start with '/' pass, so "*" and absolute URLs fail.
bool ParseRequestLine(std::string_view line, HttpRequestHead* head) {
    size_t first = line.find(' ');
    size_t last = line.rfind(' ');
    if (first == std::string_view::npos || first == last) return false;
    std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, last - first - 1);
    std::string_view version = line.substr(last + 1);
    if (!IsToken(method) || target.empty() || target[0] != '/') return false;
    // Without the unsigned cast, bytes above 0x7f would be negative where char is signed and would
    // be refused as control characters.
    for (char c : target)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
    if (version == "HTTP/1.1") head->minorVersion = 1;
    else if (version == "HTTP/1.0") head->minorVersion = 0;
    else return false;
    head->method.assign(method);
    head->target.assign(target);
    return true;
}

// The line must not be empty, since front() is read at once; HttpWire_ParseHead leaves its loop on
// an empty line before it gets here.
bool ParseHeaderLine(std::string_view line, HttpRequestHead* head) {
    // Folded continuation lines are obsolete and a smuggling tool: refused.
    if (line.front() == ' ' || line.front() == '\t') return false;
    size_t colon = line.find(':');
    // A space is no token character, so "Host : x" is refused as well as a line without a colon.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return false;
    std::string_view value = Trim(line.substr(colon + 1));
    for (char c : value)
        if ((static_cast<unsigned char>(c) < ' ' && c != '\t') || c == 0x7f) return false;
    HttpHeader header;
    header.name.reserve(colon);
    // Names are stored in lower case because Find, HttpWire_BodyFraming and HttpWire_HasToken
    // compare them exactly; callers must pass lower-case names.
    for (char c : line.substr(0, colon)) header.name.push_back(Lower(c));
    header.value.assign(value);
    head->headers.push_back(std::move(header));
    return true;
}

bool ParseLength(std::string_view text, uint64_t* length) {
    text = Trim(text);
    // Nineteen digits reach at most 9999999999999999999, which still fits in 64 bits, so the loop
    // cannot overflow before the limit is checked. Signs and lists such as "5, 5" fail the digit
    // test.
    if (text.empty() || text.size() > 19) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > kMaxBodyLength) return false;
    *length = value;
    return true;
}

bool DecodeSegment(std::string_view raw, std::string* out) {
    out->clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            // Both digits must lie inside the segment: "%41" has size 3 and gives 4 * 16 + 1 = 65,
            // 'A', while "%4" fails.
            if (i + 2 >= raw.size()) return false;
            int high = HexValue(raw[i + 1]);
            int low = HexValue(raw[i + 2]);
            if (high < 0 || low < 0) return false;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // Tested after decoding, so "%00" is refused just like a raw zero byte.
        if (c == '\0') return false;
        out->push_back(c);
    }
    return true;
}

}  // namespace

// Returns the first header of that name. The pointer leads into headers and holds only while that
// vector is unchanged.
const std::string* HttpRequestHead::Find(std::string_view name) const {
    for (const HttpHeader& header : headers)
        if (header.name == name) return &header.value;
    return nullptr;
}

// Keeps no state between calls: after Incomplete, call again with the same bytes plus the new
// ones, from the start of the request. *headLength is set only on Done and counts leading empty
// lines and the closing one, so the body starts there. On other results *head may be partly
// filled.
HttpParse HttpWire_ParseHead(std::string_view data, HttpRequestHead* head, size_t* headLength) {
    size_t pos = 0;
    std::string_view line;
    // Empty lines before a request are tolerated, as RFC 9112 asks.
    do {
        if (!NextLine(data, &pos, &line)) return data.size() > kHttpMaxHeadBytes ? HttpParse::TooLarge : HttpParse::Incomplete;
        // Measures the parsed position and not data.size(), because data may already hold body
        // bytes behind a head of permitted size.
        if (pos > kHttpMaxHeadBytes) return HttpParse::TooLarge;
    } while (line.empty());
    *head = HttpRequestHead{};
    if (!ParseRequestLine(line, head)) return HttpParse::Bad;
    while (true) {
        if (!NextLine(data, &pos, &line)) return data.size() > kHttpMaxHeadBytes ? HttpParse::TooLarge : HttpParse::Incomplete;
        if (pos > kHttpMaxHeadBytes) return HttpParse::TooLarge;
        if (line.empty()) break;
        if (head->headers.size() >= kHttpMaxHeaderLines) return HttpParse::TooLarge;
        if (!ParseHeaderLine(line, head)) return HttpParse::Bad;
    }
    *headLength = pos;
    return HttpParse::Done;
}

// False means the framing is invalid or ambiguous and the body's end cannot be told. Repeated
// Content-Length headers pass when they agree: 5 and 5 is accepted, 5 and 6 is not.
bool HttpWire_BodyFraming(const HttpRequestHead& head, HttpBodyKind* kind, uint64_t* length) {
    *kind = HttpBodyKind::None;
    *length = 0;
    bool hasLength = false;
    bool hasCoding = false;
    for (const HttpHeader& header : head.headers) {
        if (header.name == "transfer-encoding") {
            // The whole value is compared, so "gzip, chunked" is refused; HttpChunkedDecoder
            // undoes nothing but the chunk framing.
            if (hasCoding || !EqualsIgnoringCase(header.value, "chunked")) return false;
            hasCoding = true;
        } else if (header.name == "content-length") {
            uint64_t value = 0;
            if (!ParseLength(header.value, &value) || (hasLength && value != *length)) return false;
            *length = value;
            hasLength = true;
        }
    }
    if (hasCoding) {
        // With both headers present, two readers could disagree on where the body ends. HTTP/1.0
        // has no chunked coding.
        if (hasLength || head.minorVersion == 0) return false;
        *kind = HttpBodyKind::Chunked;
        return true;
    }
    if (hasLength && *length > 0) *kind = HttpBodyKind::Length;
    return true;
}

// Searches the comma-separated lists of all headers with this name, so "keep-alive, Upgrade"
// matches the token "upgrade".
bool HttpWire_HasToken(const HttpRequestHead& head, std::string_view name, std::string_view token) {
    for (const HttpHeader& header : head.headers) {
        if (header.name != name) continue;
        std::string_view list = header.value;
        while (!list.empty()) {
            size_t comma = list.find(',');
            if (EqualsIgnoringCase(Trim(list.substr(0, comma)), token)) return true;
            // Needed to end the loop: npos + 1 wraps to 0, and remove_prefix would then take
            // nothing away.
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
    return false;
}

// An HTTP/1.0 connection is not kept, even if the client sends "Connection: keep-alive".
bool HttpWire_KeepAlive(const HttpRequestHead& head) {
    if (head.minorVersion == 0) return false;
    return !HttpWire_HasToken(head, "connection", "close");
}

// Appends to *line, so a line may arrive over several calls, and the caller must clear it before
// the next one. The length limit covers everything collected so far. Without a line end, all data
// is consumed and *complete is false.
bool HttpChunkedDecoder::TakeLine(std::string_view data, size_t* pos, std::string* line, bool* complete) {
    size_t end = data.find('\n', *pos);
    size_t stop = end == std::string_view::npos ? data.size() : end;
    line->append(data.substr(*pos, stop - *pos));
    if (line->size() > kMaxChunkLineBytes) return false;
    *complete = end != std::string_view::npos;
    *pos = *complete ? end + 1 : data.size();
    // The '\r' is removed only once the line is complete, because it may end one piece of data
    // while '\n' begins the next.
    if (*complete && !line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

// Resumes where the last call stopped, so data may be cut anywhere. "5\r\nhello\r\n0\r\n\r\n" runs
// SizeLine, Data, DataEnd, SizeLine, Trailer, Done and appends "hello" to *body. Pass only new
// bytes each time; after Done, those beyond *used are not part of this body. On Bad, *used is not
// set.
HttpChunkedDecoder::Result HttpChunkedDecoder::Feed(std::string_view data, size_t* used, std::string* body) {
    size_t pos = 0;
    Result result = Result::NeedMore;
    while (pos < data.size() && state_ != State::Done) {
        bool complete = false;
        switch (state_) {
            case State::SizeLine: {
                if (!TakeLine(data, &pos, &line_, &complete)) return Result::Bad;
                if (!complete) break;
                std::string_view size = line_;
                size = Trim(size.substr(0, size.find(';')));  // chunk extensions are ignored
                // Fifteen hex digits make at most 60 bits, so value cannot overflow.
                if (size.empty() || size.size() > 15) return Result::Bad;
                uint64_t value = 0;
                for (char c : size) {
                    int digit = HexValue(c);
                    if (digit < 0) return Result::Bad;
                    value = value * 16 + static_cast<uint64_t>(digit);
                }
                // Cleared only now because size is a view into line_.
                line_.clear();
                remaining_ = value;
                state_ = value == 0 ? State::Trailer : State::Data;
                break;
            }
            case State::Data: {
                // The minimum is taken in 64 bits and is no larger than the data left, so
                // narrowing it to size_t loses nothing.
                size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, data.size() - pos));
                body->append(data.substr(pos, take));
                pos += take;
                remaining_ -= take;
                if (remaining_ == 0) state_ = State::DataEnd;
                break;
            }
            case State::DataEnd:
                if (!TakeLine(data, &pos, &line_, &complete)) return Result::Bad;
                if (!complete) break;
                // Only a line end may follow a chunk's data; other text means that the stated size
                // was wrong.
                if (!line_.empty()) return Result::Bad;
                state_ = State::SizeLine;
                break;
            // Trailer lines are counted and dropped, and do not reach the request's headers. An
            // empty line ends the body.
            case State::Trailer:
                if (!TakeLine(data, &pos, &line_, &complete)) return Result::Bad;
                if (!complete) break;
                if (line_.empty()) {
                    state_ = State::Done;
                } else if (++trailerLines_ > kHttpMaxHeaderLines) {
                    return Result::Bad;
                }
                line_.clear();
                break;
            case State::Done:
                break;
        }
    }
    if (state_ == State::Done) result = Result::Done;
    *used = pos;
    return result;
}

std::string_view HttpWire_Path(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view HttpWire_Query(std::string_view target) {
    size_t question = target.find('?');
    if (question == std::string_view::npos) return {};
    std::string_view query = target.substr(question + 1);
    return query.substr(0, query.find('#'));
}

// Splits before decoding, so "/a%2Fb/c" gives "a/b" and "c". Empty segments are dropped: "//a/"
// gives just "a", and "/" gives none. On false, *segments may hold the ones decoded before the bad
// one.
bool HttpWire_PathSegments(std::string_view path, std::vector<std::string>* segments) {
    segments->clear();
    path = path.substr(0, path.find('#'));
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view raw = path.substr(0, slash);
        if (!raw.empty()) {
            std::string decoded;
            if (!DecodeSegment(raw, &decoded)) return false;
            segments->push_back(std::move(decoded));
        }
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return true;
}
