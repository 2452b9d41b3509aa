// Fuzzes the service's reading of HTTP requests: a head, its body framing,
// a chunked body and the path segments. Whatever the bytes, the parser stays
// inside them, a head it accepts ends within the input, and a chunked body
// decoded in one piece equals the same body decoded byte by byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/http_wire.h"

namespace {

HttpChunkedDecoder::Result Decode(std::string_view data, size_t step, std::string* body, size_t* used) {
    HttpChunkedDecoder decoder;
    HttpChunkedDecoder::Result result = HttpChunkedDecoder::Result::NeedMore;
    *used = 0;
    while (result == HttpChunkedDecoder::Result::NeedMore && *used < data.size()) {
        size_t taken = 0;
        result = decoder.Feed(data.substr(*used, step), &taken, body);
        if (taken == 0 && result == HttpChunkedDecoder::Result::NeedMore) abort();  // no progress
        *used += taken;
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    HttpRequestHead head;
    size_t headLength = 0;
    if (HttpWire_ParseHead(input, &head, &headLength) == HttpParse::Done) {
        if (headLength > input.size() || head.target.empty() || head.target[0] != '/') abort();
        HttpBodyKind kind;
        uint64_t length;
        HttpWire_BodyFraming(head, &kind, &length);
        HttpWire_KeepAlive(head);
        std::vector<std::string> segments;
        if (HttpWire_PathSegments(HttpWire_Path(head.target), &segments)) {
            for (const std::string& segment : segments)
                if (segment.empty() || segment.find('\0') != std::string::npos) abort();
        }
        HttpWire_Query(head.target);
        input.remove_prefix(headLength);
    }
    std::string whole, bytewise;
    size_t usedWhole = 0, usedBytewise = 0;
    HttpChunkedDecoder::Result a = Decode(input, std::string_view::npos, &whole, &usedWhole);
    HttpChunkedDecoder::Result b = Decode(input, 1, &bytewise, &usedBytewise);
    if (usedWhole > input.size() || a != b) abort();
    if (a == HttpChunkedDecoder::Result::Done && (whole != bytewise || usedWhole != usedBytewise)) abort();
    return 0;
}
