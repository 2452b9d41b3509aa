// The chat protocol as text: the endpoint read from a chat URL, the frames
// the client sends, and how each received frame is read.
#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "backend/json_scan.h"
#include "chat/chat_ws_protocol.h"

namespace {

// The scheme decides security and the default port: 443 for wss, otherwise 80, also with no scheme
// at all. A port that is not a usable number, such as 70000 or abc, gives the default instead of
// an error. IPv6 brackets are taken off the host, and in "a:b:3603" the last colon is the one that
// starts the port.
TEST(ChatUrl, Table) {
    // A host this long is refused rather than cut, since a shortened host would be a different
    // one.
    const std::string long_host(320, 'h');
    struct Case {
        std::string url;
        unsigned long error;
        const char* host;
        unsigned port;
        const char* path;
        bool secure;
    } cases[] = {
        {"wss://host/ws", 0, "host", 443, "/ws", true},
        {"ws://host:3603", 0, "host", 3603, "/", false},
        {"ws://[::1]:3603/x", 0, "::1", 3603, "/x", false},
        {"wss://[::1]/", 0, "::1", 443, "/", true},
        {"host:81/p?q=1", 0, "host", 81, "/p?q=1", false},
        {"ws://host:70000", 0, "host", 80, "/", false},
        {"ws://host:abc/", 0, "host", 80, "/", false},
        {"ws://a:b:3603", 0, "a:b", 3603, "/", false},
        {"ws://:3603", 123, "", 0, nullptr, false},
        {"ws://", 123, "", 0, nullptr, false},
        {"ws:///path", 123, "", 0, nullptr, false},
        {"ws://[::1:3603/", 123, "", 0, nullptr, false},
        {"ws://[]:3603/", 123, "", 0, nullptr, false},
        {"ws://" + long_host, 123, "", 0, nullptr, false},
        {"ws://h\xff/", EILSEQ, "h\xff", 80, "/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ChatWsEndpoint endpoint;
        EXPECT_EQ(chat_ws_parse_url(c.url.c_str(), &endpoint), c.error);
        // The other columns of a refused URL are fillers, so they are not compared. The EILSEQ row
        // goes on: it reports an error, yet its host, port and path are filled in.
        if (c.error == 123) continue;
        EXPECT_STREQ(endpoint.host, c.host);
        EXPECT_EQ(endpoint.port, c.port);
        EXPECT_STREQ(endpoint.path, c.path);
        EXPECT_EQ(endpoint.secure, c.secure);
    }
    ChatWsEndpoint endpoint;
    // A null URL is refused in the same way as one without a host.
    EXPECT_EQ(chat_ws_parse_url(nullptr, &endpoint), 123u);
}

TEST(ChatUrl, LongPathIsCutOnACharacterBoundary) {
    // The é takes bytes 511 and 512 of the path, counting the slash. An overlong path is shortened
    // and the call still returns 0, unlike an overlong host.
    std::string url = "ws://host/" + std::string(509, 'p') + "\xC3\xA9" + "tail";
    ChatWsEndpoint endpoint;
    EXPECT_EQ(chat_ws_parse_url(url.c_str(), &endpoint), 0u);
    EXPECT_EQ(strlen(endpoint.path), 510u);  // "/" and 509 letters: the é does not fit whole
}

TEST(ChatFramesSent, Templates) {
    char out[2048];
    chat_ws_build_auth(out, sizeof(out), "to\"ken");
    EXPECT_STREQ(out, R"({"type":"auth","sessionToken":"to\"ken"})");
    chat_ws_build_subscribe(out, sizeof(out), "spaceRooms", "spc_1", "t");
    EXPECT_STREQ(out, R"({"type":"subscribe","channel":"spaceRooms","spaceId":"spc_1","sessionToken":"t"})");
    chat_ws_build_join(out, sizeof(out), "spc_1", "t");
    EXPECT_STREQ(out, R"({"type":"chat:join","spaceId":"spc_1","sessionToken":"t"})");
    chat_ws_build_history(out, sizeof(out), "spc_1", "t", 0, "");
    EXPECT_STREQ(out, R"({"type":"messages:history","spaceId":"spc_1","sessionToken":"t","limit":100})");
    chat_ws_build_history(out, sizeof(out), "spc_1", "t", 25, "41");
    EXPECT_STREQ(out, R"({"type":"messages:history","spaceId":"spc_1","sessionToken":"t","limit":25,"before":"41"})");
    chat_ws_build_chat_message(out, sizeof(out), "spc_1", "t", "say \"hi\"\\\nbye");
    EXPECT_STREQ(out, R"({"type":"message:send","spaceId":"spc_1","sessionToken":"t","text":"say \"hi\"\\\nbye"})");
    chat_ws_build_chat_message(out, sizeof(out), "spc_1", "t", "hi", false, "");
    EXPECT_STREQ(out, R"({"type":"message:send","spaceId":"spc_1","sessionToken":"t","text":"hi"})");
    chat_ws_build_chat_message(out, sizeof(out), "spc_1", "t", "hi", false, "5f0c-9a");
    EXPECT_STREQ(out, R"({"type":"message:send","spaceId":"spc_1","sessionToken":"t","text":"hi","clientMessageId":"5f0c-9a"})");
    chat_ws_build_stream(out, sizeof(out), true, "spc_1", "t");
    EXPECT_STREQ(out, R"({"type":"stream:start","spaceId":"spc_1","sessionToken":"t"})");
    chat_ws_build_stream(out, sizeof(out), false, "spc_1", "t");
    EXPECT_STREQ(out, R"({"type":"stream:stop","spaceId":"spc_1","sessionToken":"t"})");
}

TEST(ChatFramesSent, LongTextIsCutWholeAndReadsBack) {
    // Each text is too long in its own way: 3000 plain bytes, 2000 bytes in pairs that must not be
    // split, and 1500 quotes that double to 3000 bytes once escaped.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"letters", std::string(3000, 'a')},
        {"two-byte letters", [] {
             std::string text;
             for (int i = 0; i < 1000; ++i) text += "\xC3\xB1";
             return text;
         }()},
        {"quotes", std::string(1500, '"')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Larger than the limit checked below, so what is measured is the cut of the text and not
        // the end of this buffer.
        char out[2048];
        chat_ws_build_chat_message(out, sizeof(out), "s", "t", c.text.c_str());
        // A cut in the middle of a two-byte letter would fail here.
        EXPECT_TRUE(g_utf8_validate(out, -1, nullptr));
        char text[2048];
        // Reading the field back shows that the cut left the closing quote in place and did not
        // part a backslash from the character it escapes.
        ASSERT_TRUE(extract_json_string_field(out, "text", text, sizeof(text)));
        EXPECT_EQ(c.text.rfind(text, 0), 0u) << "a prefix of the text";
        // The 8 skips the "text":" marker itself, its quotes and colon included, so the pointer
        // stands on the first escaped byte.
        const char* escaped = strstr(out, "\"text\":\"") + 8;
        EXPECT_LE(strlen(escaped) - 2, 1022u);  // without the closing quote and brace
        // The lower bound leaves room for a letter or an escape that did not fit whole, but fails
        // if the text is cut much sooner than needed.
        EXPECT_GE(strlen(escaped) - 2, 1020u);
    }
}

TEST(ChatFramesSent, ToAServiceOfLongMessagesTheLongestTextGoesWholeWithItsLineBreaks) {
    std::string longest;
    for (size_t i = 0; i < kChatTextMaxChars; ++i) longest += i % 50 == 49 ? "\n" : "\xF0\x9F\x98\x80";
    for (const std::string& text : {longest, std::string(kChatTextMaxChars, '"')}) {
        std::vector<char> out(kChatMessageFrameCapacity);
        chat_ws_build_chat_message(out.data(), out.size(), "s", "t", text.c_str(), true);
        std::vector<char> back(kChatTextCapacity);
        ASSERT_TRUE(extract_json_string_field(out.data(), "text", back.data(), back.size()));
        EXPECT_EQ(std::string(back.data()), text);
    }
}

// A received frame, compacted as the worker does, read into a frame record.
struct ReadCase {
    const char* name;
    const char* frame;
    ChatWsFrameType type;
};

// Frames are read as if the connection belonged to the space spc_mine, which the room rows below
// rely on. The buffer is static and overwritten by each call, so this is not for use from several
// threads. The caller releases the records of the returned frame.
ChatWsFrame read(const char* frame) {
    static char compacted[65536];
    // The reader gets the text without the blanks between tokens, which is how the "spaced out"
    // row still finds its type.
    compact_json_for_scan(frame, compacted, sizeof(compacted));
    ChatWsFrame result;
    chat_ws_read_frame(compacted, "spc_mine", &result);
    return result;
}

TEST(ChatFramesReceived, DispatchTable) {
    const ReadCase cases[] = {
        {"auth ok", R"({"type":"auth:ok","userId":"u1"})", CHAT_WS_FRAME_AUTH_OK},
        {"joined", R"({"type":"chat:joined","spaceId":"spc_x"})", CHAT_WS_FRAME_JOINED},
        {"joined without space", R"({"type":"chat:joined"})", CHAT_WS_FRAME_IGNORED},
        {"snapshot of the connection's space", R"({"type":"rooms:snapshot","spaceId":"spc_mine","rooms":[]})",
         CHAT_WS_FRAME_ROOMS},
        {"room created, space named deep inside", R"({"type":"room:created","room":{"spaceId":"spc_mine"}})",
         CHAT_WS_FRAME_ROOMS},
        {"room deleted elsewhere", R"({"type":"room:deleted","spaceId":"spc_other"})", CHAT_WS_FRAME_IGNORED},
        {"message", R"({"type":"message:new","spaceId":"s","text":"hi"})", CHAT_WS_FRAME_MESSAGE},
        {"message of a room", R"({"type":"message:new","roomId":"r","text":"hi"})", CHAT_WS_FRAME_MESSAGE},
        {"message without text", R"({"type":"message:new","spaceId":"s","text":""})", CHAT_WS_FRAME_IGNORED},
        {"message without room or space", R"({"type":"message:new","text":"hi"})", CHAT_WS_FRAME_IGNORED},
        {"history", R"({"type":"messages:history","spaceId":"s","messages":[]})", CHAT_WS_FRAME_HISTORY},
        {"history without room or space", R"({"type":"messages:history","messages":[]})", CHAT_WS_FRAME_IGNORED},
        {"stream status", R"({"type":"stream:status","spaceId":"s","publisherUserId":"u","isStreaming":true})",
         CHAT_WS_FRAME_STREAM_STATUS},
        {"stream status without publisher", R"({"type":"stream:status","spaceId":"s","isStreaming":true})",
         CHAT_WS_FRAME_IGNORED},
        {"refused message with its id", R"({"type":"error","requestType":"message:send","error":"no","clientMessageId":"c1"})",
         CHAT_WS_FRAME_SEND_REFUSED},
        {"refused message without an id", R"({"type":"error","requestType":"message:send","error":"no"})",
         CHAT_WS_FRAME_IGNORED},
        {"another refusal with an id", R"({"type":"error","requestType":"chat:join","clientMessageId":"c1"})",
         CHAT_WS_FRAME_IGNORED},
        {"unknown type", R"({"type":"pong"})", CHAT_WS_FRAME_IGNORED},
        {"no type", R"({"spaceId":"s"})", CHAT_WS_FRAME_IGNORED},
        {"not JSON", "{not json", CHAT_WS_FRAME_IGNORED},
        {"truncated", R"({"type":"message:new","spaceId":"s","text":"cut)", CHAT_WS_FRAME_MESSAGE},
        {"empty", "", CHAT_WS_FRAME_IGNORED},
        {"spaced out", "{ \"type\" : \"auth:ok\" }", CHAT_WS_FRAME_AUTH_OK},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChatWsFrame frame = read(c.frame);
        EXPECT_EQ(frame.type, c.type);
        EXPECT_EQ(frame.message != nullptr, c.type == CHAT_WS_FRAME_MESSAGE);
        EXPECT_EQ(frame.history != nullptr, c.type == CHAT_WS_FRAME_HISTORY);
        EXPECT_EQ(frame.streamStatus != nullptr, c.type == CHAT_WS_FRAME_STREAM_STATUS);
        EXPECT_EQ(frame.sendRefused != nullptr, c.type == CHAT_WS_FRAME_SEND_REFUSED);
        chat_ws_release_frame(&frame);
    }
}

TEST(ChatFramesReceived, RecordsCarryTheFieldsDecodedAndCut) {
    ChatWsFrame frame = read(R"({"type":"message:new","id":"7","spaceId":"spc_1","roomId":"","senderUserId":"usr_9",)"
                             R"("senderDisplayName":"Jos\u00e9","createdAt":"2026-01-02T03:04:05.000Z",)"
                             R"("text":"a \"quote\", a \\ and\nline \ud83d\ude00"})");
    ASSERT_EQ(frame.type, CHAT_WS_FRAME_MESSAGE);
    EXPECT_STREQ(frame.message->spaceId, "spc_1");
    EXPECT_STREQ(frame.message->roomId, "");
    EXPECT_STREQ(frame.message->senderUserId, "usr_9");
    EXPECT_STREQ(frame.message->senderDisplayName, "Jos\xC3\xA9");
    EXPECT_STREQ(frame.message->createdAt, "2026-01-02T03:04:05.000Z");
    EXPECT_STREQ(frame.message->text, "a \"quote\", a \\ and\nline \xF0\x9F\x98\x80");
    chat_ws_release_frame(&frame);

    // The longest text a service takes arrives whole; beyond it the record cuts.
    for (const auto& [length, kept] : {std::pair{16000u, 16000u}, std::pair{20000u, 16000u}}) {
        std::string long_text =
            "{\"type\":\"message:new\",\"spaceId\":\"s\",\"text\":\"" + std::string(length, 'x') + "\"}";
        frame = read(long_text.c_str());
        ASSERT_EQ(frame.type, CHAT_WS_FRAME_MESSAGE);
        EXPECT_EQ(strlen(frame.message->text), kept);
        chat_ws_release_frame(&frame);
    }

    frame = read(R"({"type":"stream:status","spaceId":"s","publisherUserId":"u"})");
    ASSERT_EQ(frame.type, CHAT_WS_FRAME_STREAM_STATUS);
    EXPECT_FALSE(frame.streamStatus->isStreaming);  // absent counts as a stop
    chat_ws_release_frame(&frame);

    const char* page = "{ \"type\": \"messages:history\", \"roomId\": \"r1\", \"messages\": [] }";
    frame = read(page);
    ASSERT_EQ(frame.type, CHAT_WS_FRAME_HISTORY);
    EXPECT_STREQ(frame.history->roomId, "r1");
    EXPECT_STREQ(frame.history->payload, R"({"type":"messages:history","roomId":"r1","messages":[]})");
    chat_ws_release_frame(&frame);

    frame = read(R"({"type":"message:new","spaceId":"s","text":"hi","clientMessageId":"c-7"})");
    ASSERT_EQ(frame.type, CHAT_WS_FRAME_MESSAGE);
    EXPECT_STREQ(frame.message->clientMessageId, "c-7");
    chat_ws_release_frame(&frame);

    frame = read(R"({"type":"error","requestType":"message:send","error":"Too long.","clientMessageId":"c-8"})");
    ASSERT_EQ(frame.type, CHAT_WS_FRAME_SEND_REFUSED);
    EXPECT_STREQ(frame.sendRefused->clientMessageId, "c-8");
    EXPECT_STREQ(frame.sendRefused->error, "Too long.");
    chat_ws_release_frame(&frame);

    frame = read(R"({"type":"chat:joined","spaceId":"spc_\u0041"})");
    EXPECT_STREQ(frame.joinedSpaceId, "spc_A");
}

}  // namespace
