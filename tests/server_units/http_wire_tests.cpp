// HTTP request framing: heads, body framings, chunked bodies, path segments.
#include "server/http_wire.h"

#include <gtest/gtest.h>

namespace {

// Feeds literal request text to the parsing functions and compares their results, with no socket
// or service involved. Heads are parsed first, since the framing and keep-alive checks work on a
// parsed head. Chunked bodies and paths are tested on their own. The tests care as much about how
// many bytes were consumed as about the values, because whatever follows a head or body on a
// connection belongs to the next step. Refused input is listed in tables beside its expected
// result.
TEST(HttpWireHead, ParsesARequestAndTellsWhereItEnds) {
    // The leading blank line, the header line ending in a bare LF and the blanks around the 5 are
    // all tolerated on purpose.
    const std::string text = "\r\nPOST /api/x?y=1 HTTP/1.1\r\nHost: velto\r\nContent-Length:  5 \nX-Empty:\r\n\r\nhello";
    HttpRequestHead head;
    size_t used = 0;
    ASSERT_EQ(HttpWire_ParseHead(text, &head, &used), HttpParse::Done);
    // used counts from the start of the text, including the skipped blank line: 73 of the 78 bytes
    // here, which leaves the body.
    EXPECT_EQ(text.substr(used), "hello");
    EXPECT_EQ(head.method, "POST");
    EXPECT_EQ(head.target, "/api/x?y=1");
    EXPECT_EQ(head.minorVersion, 1);
    ASSERT_NE(head.Find("content-length"), nullptr);
    EXPECT_EQ(*head.Find("content-length"), "5");
    ASSERT_NE(head.Find("x-empty"), nullptr);
    EXPECT_EQ(*head.Find("x-empty"), "");
    // Every shorter prefix asks for more.
    for (size_t cut = 0; cut < used; cut++) EXPECT_EQ(HttpWire_ParseHead(text.substr(0, cut), &head, &used), HttpParse::Incomplete) << cut;
}

TEST(HttpWireHead, RefusesMalformedAndOversizedHeads) {
    // The row with a NUL gives its length, 26, so that the bytes after the NUL are kept. The two
    // TooLarge rows never finish a head: the limit must apply while data is still arriving, and
    // skipped blank lines count towards it.
    struct Case {
        std::string text;
        HttpParse result;
    } cases[] = {
        {"GET /\r\n\r\n", HttpParse::Bad},
        {"GET / HTTP/2.0\r\n\r\n", HttpParse::Bad},
        {"GET http://x/ HTTP/1.1\r\n\r\n", HttpParse::Bad},
        {"GET /a b HTTP/1.1\r\n\r\n", HttpParse::Bad},
        {"G(T / HTTP/1.1\r\n\r\n", HttpParse::Bad},
        {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", HttpParse::Bad},
        {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", HttpParse::Bad},
        {"GET / HTTP/1.1\r\nA: 1\r\n folded\r\n\r\n", HttpParse::Bad},
        {std::string("GET / HTTP/1.1\r\nA: x\0y\r\n\r\n", 26), HttpParse::Bad},
        {"GET / HTTP/1.1\r\nA: " + std::string(kHttpMaxHeadBytes, 'a'), HttpParse::TooLarge},
        {std::string(kHttpMaxHeadBytes + 10, '\n'), HttpParse::TooLarge},
    };
    std::string many = "GET / HTTP/1.1\r\n";
    // The <= adds one header line more than the maximum.
    for (size_t i = 0; i <= kHttpMaxHeaderLines; i++) many += "H" + std::to_string(i) + ": v\r\n";
    many += "\r\n";
    HttpRequestHead head;
    size_t used = 0;
    for (const Case& c : cases) EXPECT_EQ(HttpWire_ParseHead(c.text, &head, &used), c.result) << c.text.substr(0, 60);
    EXPECT_EQ(HttpWire_ParseHead(many, &head, &used), HttpParse::TooLarge);
}

// Each header passed in must end with its own CRLF; only the blank line closing the head is added
// here. EXPECT is used because gtest's ASSERT macros cannot be used in a function that returns a
// value.
HttpRequestHead HeadOf(const std::string& headers, const char* version = "HTTP/1.1") {
    HttpRequestHead head;
    size_t used = 0;
    std::string text = std::string("POST / ") + version + "\r\n" + headers + "\r\n";
    EXPECT_EQ(HttpWire_ParseHead(text, &head, &used), HttpParse::Done) << headers;
    return head;
}

// Repeated lengths pass only when they agree, and a length next to chunked coding is refused,
// since the two could place the end of the body differently. The twenty-digit length exceeds the
// 64-bit maximum of 18446744073709551615, while 1000000000000 fits and is simply reported. A
// length of 0 counts as no body.
TEST(HttpWireBody, FramingIsReadSafelyOrRefused) {
    struct Case {
        std::string headers;
        const char* version;
        bool accepted;
        HttpBodyKind kind;
        uint64_t length;
    } cases[] = {
        {"", "HTTP/1.1", true, HttpBodyKind::None, 0},
        {"Content-Length: 0\r\n", "HTTP/1.1", true, HttpBodyKind::None, 0},
        {"Content-Length: 42\r\n", "HTTP/1.1", true, HttpBodyKind::Length, 42},
        {"Content-Length: 42\r\nContent-Length: 42\r\n", "HTTP/1.1", true, HttpBodyKind::Length, 42},
        {"Content-Length: 1000000000000\r\n", "HTTP/1.1", true, HttpBodyKind::Length, 1000000000000},
        {"Transfer-Encoding: Chunked\r\n", "HTTP/1.1", true, HttpBodyKind::Chunked, 0},
        {"Content-Length: 42\r\nContent-Length: 43\r\n", "HTTP/1.1", false, HttpBodyKind::None, 0},
        {"Content-Length: 4 2\r\n", "HTTP/1.1", false, HttpBodyKind::None, 0},
        {"Content-Length: -1\r\n", "HTTP/1.1", false, HttpBodyKind::None, 0},
        {"Content-Length: 99999999999999999999\r\n", "HTTP/1.1", false, HttpBodyKind::None, 0},
        {"Transfer-Encoding: gzip, chunked\r\n", "HTTP/1.1", false, HttpBodyKind::None, 0},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "HTTP/1.1", false, HttpBodyKind::None, 0},
        {"Transfer-Encoding: chunked\r\n", "HTTP/1.0", false, HttpBodyKind::None, 0},
    };
    for (const Case& c : cases) {
        HttpBodyKind kind = HttpBodyKind::None;
        uint64_t length = 0;
        EXPECT_EQ(HttpWire_BodyFraming(HeadOf(c.headers, c.version), &kind, &length), c.accepted) << c.headers;
        // For refused rows only the return value matters; their kind and length columns are not
        // compared.
        if (!c.accepted) continue;
        EXPECT_EQ(kind, c.kind) << c.headers;
        EXPECT_EQ(length, c.length) << c.headers;
    }
}

TEST(HttpWireBody, KeepAliveFollowsVersionAndConnectionHeader) {
    EXPECT_TRUE(HttpWire_KeepAlive(HeadOf("")));
    EXPECT_FALSE(HttpWire_KeepAlive(HeadOf("Connection: close\r\n")));
    // close wins over keep-alive in the same list, whatever its case.
    EXPECT_FALSE(HttpWire_KeepAlive(HeadOf("Connection: keep-alive, Close\r\n")));
    EXPECT_FALSE(HttpWire_KeepAlive(HeadOf("", "HTTP/1.0")));
    EXPECT_TRUE(HttpWire_HasToken(HeadOf("Connection: keep-alive,  Upgrade\r\n"), "connection", "upgrade"));
}

// The chunk extension and the trailer must be consumed without reaching the output. Decoding ends
// after 44 of the 48 bytes, leaving NEXT unread.
TEST(HttpWireChunked, DecodesWholeOrByteByByte) {
    const std::string body = "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\nNEXT";
    for (bool byteByByte : {false, true}) {
        HttpChunkedDecoder decoder;
        std::string decoded;
        size_t offset = 0;
        HttpChunkedDecoder::Result result = HttpChunkedDecoder::Result::NeedMore;
        // offset moves only by what Feed consumed, so the loop needs each NeedMore result to have
        // used at least one byte.
        while (result == HttpChunkedDecoder::Result::NeedMore && offset < body.size()) {
            size_t used = 0;
            // One decoder and one output string serve the whole body, so a size line or CRLF split
            // between calls must be remembered and data appended.
            result = decoder.Feed(std::string_view(body).substr(offset, byteByByte ? 1 : std::string::npos), &used, &decoded);
            offset += used;
        }
        EXPECT_EQ(result, HttpChunkedDecoder::Result::Done) << byteByByte;
        EXPECT_EQ(decoded, "hello world");
        EXPECT_EQ(body.substr(offset), "NEXT") << byteByByte;
    }
}

TEST(HttpWireChunked, RefusesMalformedChunks) {
    // The rows are a size that is not hex, data not followed by CRLF, a size of 17 hex digits
    // where 64 bits hold 16, a size line that never ends, and a size with no digits. The endless
    // line must give Bad rather than NeedMore, or it could grow without limit.
    for (const std::string& body : {std::string("x\r\n"), std::string("5\r\nhelloXX\r\n"),
                                    std::string("1234567890abcdef0\r\n"), std::string(5000, '1'), std::string(";\r\n")}) {
        HttpChunkedDecoder decoder;
        std::string decoded;
        size_t used = 0;
        EXPECT_EQ(decoder.Feed(body, &used, &decoded), HttpChunkedDecoder::Result::Bad) << body.substr(0, 20);
    }
}

TEST(HttpWirePath, SegmentsAreSplitThenDecoded) {
    // Empty segments vanish, so doubled and trailing slashes make no difference. "/a%2F..%2Fb"
    // stays one segment, "a/../b", because decoding comes after splitting, and a plus sign is not
    // turned into a space.
    struct Case {
        std::string path;
        bool ok;
        std::vector<std::string> segments;
    } cases[] = {
        {"/", true, {}},
        {"/api/spaces", true, {"api", "spaces"}},
        {"//api//spaces/", true, {"api", "spaces"}},
        {"/api/a%2Fb", true, {"api", "a/b"}},
        {"/%41%62c/+", true, {"Abc", "+"}},
        {"/a%2F..%2Fb", true, {"a/../b"}},
        {"/a%", false, {}},
        {"/a%4", false, {}},
        {"/a%zz", false, {}},
        {"/a%00b", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> segments;
        EXPECT_EQ(HttpWire_PathSegments(c.path, &segments), c.ok) << c.path;
        // After a refusal the contents of segments are left unchecked, so callers should not rely
        // on them.
        if (c.ok) {
            EXPECT_EQ(segments, c.segments) << c.path;
        }
    }
    EXPECT_EQ(HttpWire_Path("/a/b?x=1"), "/a/b");
    // The query comes back without its fragment and still encoded: %20 is left for a later step to
    // decode.
    EXPECT_EQ(HttpWire_Query("/a/b?x=1&y=%20#frag"), "x=1&y=%20");
    EXPECT_EQ(HttpWire_Query("/a/b"), "");
}

}  // namespace
