// HTTP/1.1 request framing as the service reads it: the request head, how
// the body is delimited, chunked bodies, and the path segments a route is
// chosen by. Plain functions over bytes (no I/O), shared with a fuzz target.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct HttpHeader {
    std::string name;  // lower case
    std::string value;
};

struct HttpRequestHead {
    std::string method;
    std::string target;    // as sent: the path and query, still percent-encoded
    int minorVersion = 1;  // HTTP/1.<minorVersion>
    std::vector<HttpHeader> headers;

    // The first header of that lower-case name, or null.
    const std::string* Find(std::string_view name) const;
};

enum class HttpParse { Incomplete, Done, Bad, TooLarge };

// Limits of a request head: its bytes up to the blank line, and header lines.
constexpr size_t kHttpMaxHeadBytes = 16 * 1024;
constexpr size_t kHttpMaxHeaderLines = 100;

// Reads a request head from the start of data. Done: *headLength is the
// number of bytes up to and including the blank line that ends it.
// Incomplete: more bytes are needed. TooLarge: the head passed the limits.
HttpParse HttpWire_ParseHead(std::string_view data, HttpRequestHead* head, size_t* headLength);

enum class HttpBodyKind { None, Length, Chunked };
// How the request's body is delimited. False for framings the service
// refuses: a transfer coding other than chunked, a Transfer-Encoding together
// with a Content-Length, or lengths that are malformed or differ.
bool HttpWire_BodyFraming(const HttpRequestHead& head, HttpBodyKind* kind, uint64_t* length);

// True when the connection may carry another request after this one.
bool HttpWire_KeepAlive(const HttpRequestHead& head);
// True when the header list of name holds token (comma-separated, any case).
bool HttpWire_HasToken(const HttpRequestHead& head, std::string_view name, std::string_view token);

// A chunked request body, decoded as its bytes arrive.
class HttpChunkedDecoder {
public:
    enum class Result { NeedMore, Done, Bad };
    // Decodes from data, appending body bytes to *body; *used tells how many
    // bytes of data were taken. Done once the last chunk and the trailer are read.
    Result Feed(std::string_view data, size_t* used, std::string* body);

private:
    enum class State { SizeLine, Data, DataEnd, Trailer, Done };
    bool TakeLine(std::string_view data, size_t* pos, std::string* line, bool* complete);

    State state_ = State::SizeLine;
    uint64_t remaining_ = 0;
    std::string line_;
    size_t trailerLines_ = 0;
};

// The path of a request target (before any '?'), and its query (after it).
std::string_view HttpWire_Path(std::string_view target);
std::string_view HttpWire_Query(std::string_view target);
// Splits the raw path at '/' and only then percent-decodes each segment, so
// an encoded slash stays inside its segment. Empty segments are dropped.
// False for a malformed escape or a segment that decodes to a NUL byte.
bool HttpWire_PathSegments(std::string_view path, std::vector<std::string>* segments);
