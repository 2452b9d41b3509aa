// The service's capability list from the client's side: reading the
// discovery answer within its bounds, how each kind of answer ends, and
// asking once per backend address.
#include <gtest/gtest.h>

#include <string>

#include "backend/service_caps.h"
#include "tests/backend/scripted_http_server.h"

namespace {

/* --- Reading the answer --- */

TEST(ServiceCapsParse, KnownFeaturesAreReadAndUnknownOnesIgnored) {
    // The listed column is checked twice, against the return value and against caps.listed. An
    // array under "features" counts as a list even when it is empty; a wrong type, broken JSON,
    // invalid UTF-8 or an over-long text counts as no list and must leave no bits. The mask 0x3FF8
    // is bits 3 to 13, eleven bits for the eleven names in that case, so a feature added later
    // needs both its name and its bit here.
    struct Case {
        const char* name;
        std::string body;
        bool listed;
        unsigned features;
    } cases[] = {
        {"both of today", R"({"name":"x","features":["voice-tickets","logout"]})", true,
         SERVICE_FEATURE_VOICE_TICKETS | SERVICE_FEATURE_LOGOUT},
        {"unknown names and other types", R"({"features":["teleport",7,{"a":1},null,"opus","OPUS"]})", true,
         SERVICE_FEATURE_OPUS},
        {"every later one", R"({"features":["call-state","voice-crypto","chat-resume","room-presence",)"
                            R"("live-invitations","profile","space-admin","long-messages","unread","locale",)"
                            R"("voice-nodes"]})",
         true, 0x3FF8u},
        {"an empty list", R"({"features":[]})", true, 0},
        {"no features member", R"({"name":"x"})", false, 0},
        {"features not an array", R"({"features":"logout"})", false, 0},
        {"an array at the top", R"(["logout"])", false, 0},
        {"HTML", "<html><body>It works!</body></html>", false, 0},
        {"cut JSON", R"({"features":["logout")", false, 0},
        {"empty", "", false, 0},
        {"not UTF-8", "{\"name\":\"\xFF\",\"features\":[\"logout\"]}", false, 0},
        {"too long", R"({"features":["logout"],"pad":")" + std::string(5000, 'a') + R"("})", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceCaps caps;
        // The field starts out dirty so that a parse which gives up without clearing it is caught:
        // the cases that list nothing expect 0, not the old bits.
        caps.features = 0xFFFF;
        EXPECT_EQ(service_caps_parse(c.body.c_str(), &caps), c.listed);
        EXPECT_EQ(caps.listed, c.listed);
        EXPECT_EQ(caps.features, c.features);
    }
    // Only the first 64 entries are looked at.
    std::string many = R"({"features":[)";
    // Sixty-four unknown names use up the entries that are looked at, which makes "logout" the
    // sixty-fifth. The whole text is 279 bytes, far below the over-long case above, so it is the
    // entry count and not the length that hides the name.
    for (int i = 0; i < 64; ++i) many += "\"x\",";
    many += R"("logout"]})";
    ServiceCaps caps;
    // Running past the entry cap is no failure: the answer still counts as listed, just without
    // the late name.
    EXPECT_TRUE(service_caps_parse(many.c_str(), &caps));
    EXPECT_EQ(caps.features, 0u);
}

// The two kinds of value are treated differently. A name is only for show, so it is repaired by
// cutting or blanking; a chat URL or voice address that breaks a rule comes out empty, since a
// shortened address would point at another host.
TEST(ServiceCapsParse, ValuesAreTakenWithinTheirFields) {
    // The long name is 62 one-byte letters and a two-byte one, 64 bytes in all. The expected
    // result is the 62 letters: the last one goes as a whole, so no lone 0xC3 is left at the end.
    // The port case uses 65536, one above the largest port there is.
    struct Case {
        const char* name;
        std::string member;
        std::string name_out, chat_out, voice_out;
    } cases[] = {
        {"all three", R"("name":"Ana's LAN","chatUrl":"wss://10.1.2.3:8080/ws","voiceAddress":"10.1.2.3:3602")",
         "Ana's LAN", "wss://10.1.2.3:8080/ws", "10.1.2.3:3602"},
        {"a long name is cut on a letter", R"("name":")" + std::string(62, 'n') + "\xC3\xA9" + R"(")",
         std::string(62, 'n'), "", ""},
        {"controls in the name become blanks", R"("name":"a\nb\u0007c")", "a b c", "", ""},
        {"a chat URL that is no WebSocket", R"("chatUrl":"http://h/ws")", "", "", ""},
        {"a chat URL without a host", R"("chatUrl":"ws:///ws")", "", "", ""},
        {"a chat URL with a blank", R"("chatUrl":"ws://h /ws")", "", "", ""},
        {"an over-long chat URL is left out, not cut", R"("chatUrl":"ws://)" + std::string(130, 'h') + R"(")", "", "",
         ""},
        {"a voice address without a port", R"("voiceAddress":"h")", "", "", ""},
        {"a voice port out of range", R"("voiceAddress":"h:65536")", "", "", ""},
        {"a voice port that is no number", R"("voiceAddress":"h:12a")", "", "", ""},
        {"an IPv6 voice address", R"("voiceAddress":"[::1]:3602")", "", "", ""},
        {"a host name", R"("voiceAddress":"voice.example.com:4000")", "", "", "voice.example.com:4000"},
        {"values of other types", R"("name":5,"chatUrl":["ws://h"],"voiceAddress":null)", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The member text is pasted in without braces of its own, after a list that is valid in
        // each case. That is why the parse must succeed even where the member's value is rejected.
        std::string body = R"({"features":["logout"],)" + c.member + "}";
        ServiceCaps caps;
        ASSERT_TRUE(service_caps_parse(body.c_str(), &caps));
        // The expected side is a std::string, so these three compare the text and not pointers.
        EXPECT_EQ(caps.name, c.name_out);
        EXPECT_EQ(caps.chat_url, c.chat_out);
        EXPECT_EQ(caps.voice_address, c.voice_out);
        EXPECT_EQ(caps.features, SERVICE_FEATURE_LOGOUT) << "a bad value leaves the list as it is";
    }
}

/* --- Asking the service --- */

TEST(ServiceCapsFetch, EachKindOfAnswerEndsAsItShould) {
    // A complete HTTP answer with an error status means the service has no list, while a 200 whose
    // body cannot be read as one is told apart as NOT_JSON. Bytes that are not HTTP at all end
    // like a server that is not there. The redirect and the garbage are given as raw bytes because
    // HttpReply builds only well-formed answers with a length.
    struct Case {
        const char* name;
        ScriptedReply reply;
        ServiceCapsOutcome outcome;
    } cases[] = {
        {"a discovery answer", HttpReply(200, R"({"name":"S","features":["logout"]})"), SERVICE_CAPS_LISTED},
        {"404, as the hosted service", HttpReply(404, R"({"error":"Not found"})"), SERVICE_CAPS_NOT_LISTED},
        {"401 for everything", HttpReply(401, R"({"error":"Unauthorized"})"), SERVICE_CAPS_NOT_LISTED},
        {"a web page", HttpReply(200, "<html></html>", "text/html"), SERVICE_CAPS_NOT_JSON},
        {"an answer too long to be one",
         HttpReply(200, R"({"features":["logout"],"pad":")" + std::string(100000, 'a') + R"("})"), SERVICE_CAPS_NOT_JSON},
        {"a NUL inside", HttpReply(200, std::string("{\"features\":[\"logout\"]}\0x", 22)), SERVICE_CAPS_NOT_JSON},
        {"a redirect", {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/api/service\r\nContent-Length: 0\r\n"
                        "Connection: close\r\n\r\n"},
         SERVICE_CAPS_REDIRECTED},
        {"garbage", {"SSH-2.0-OpenSSH_9.2\r\n"}, SERVICE_CAPS_UNREACHABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case starts with an empty record, which the request count below
        // relies on.
        ScriptedHttpServer server;
        // The handler takes its own copy of the reply, so it does not depend on the table entry
        // while the server is answering.
        ScriptedReply reply = c.reply;
        ASSERT_TRUE(server.Start([reply](const RecordedRequest&) { return reply; }));
        ServiceCaps caps;
        EXPECT_EQ(service_caps_fetch(server.BaseUrl().c_str(), &caps), c.outcome);
        EXPECT_EQ(caps.listed, c.outcome == SERVICE_CAPS_LISTED);
        // The address is filled in for failed outcomes too, so the result tells which backend it
        // belongs to.
        EXPECT_EQ(caps.backend_url, server.BaseUrl());
        auto requests = server.Requests();
        // This has to be an ASSERT: the lines below read requests[0], which does not exist if
        // nothing arrived.
        ASSERT_EQ(requests.size(), 1u) << "a redirect is not followed";
        EXPECT_EQ(requests[0].method + " " + requests[0].target, "GET /api/service");
        EXPECT_EQ(requests[0].body, "");
    }
}

TEST(ServiceCapsFetch, AddressesThatCannotBeAskedSendNothing) {
    ScriptedHttpServer stopped;
    ASSERT_TRUE(stopped.Start([](const RecordedRequest&) { return HttpReply(200, "{}"); }));
    // The address is read while the server is up, then the server is stopped. This gives a
    // well-formed URL with a port that was just released, so the first case fails at the
    // connection and not at the address check.
    std::string closed = stopped.BaseUrl();
    stopped.Stop();
    struct Case {
        std::string url;
        ServiceCapsOutcome outcome;
    } cases[] = {
        {closed, SERVICE_CAPS_UNREACHABLE},
        {"", SERVICE_CAPS_BAD_ADDRESS},
        {"ftp://127.0.0.1", SERVICE_CAPS_BAD_ADDRESS},
        {"127.0.0.1:8080", SERVICE_CAPS_BAD_ADDRESS},
        {"http://", SERVICE_CAPS_BAD_ADDRESS},
        {"http://" + std::string(300, 'h'), SERVICE_CAPS_BAD_ADDRESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ServiceCaps caps;
        // The flag is set beforehand to prove that the fetch clears it on the early exits too,
        // where no answer is ever parsed.
        caps.listed = true;
        EXPECT_EQ(service_caps_fetch(c.url.c_str(), &caps), c.outcome);
        EXPECT_FALSE(caps.listed);
    }
}

// The current list is shared state that outlives each call, so the order of steps matters: every
// block starts from the address and answer the block before it left behind.
TEST(ServiceCapsCurrent, IsAskedOncePerAddressAndAgainAfterNoAnswer) {
    ScriptedHttpServer a, b;
    ASSERT_TRUE(a.Start([](const RecordedRequest&) { return HttpReply(200, R"({"features":["voice-tickets"]})"); }));
    ASSERT_TRUE(b.Start([](const RecordedRequest&) { return HttpReply(404, ""); }));
    service_caps_ensure(a.BaseUrl().c_str());
    service_caps_ensure(a.BaseUrl().c_str());
    EXPECT_EQ(a.Requests().size(), 1u);
    EXPECT_TRUE(service_has(SERVICE_FEATURE_VOICE_TICKETS));
    // The answer named voice tickets alone, so being listed does not switch on the other features.
    EXPECT_FALSE(service_has(SERVICE_FEATURE_LOGOUT));

    service_caps_ensure(b.BaseUrl().c_str());
    // The bits from the first address must go when the address changes, even though the new one
    // answers 404 and supplies nothing to replace them.
    EXPECT_FALSE(service_has(SERVICE_FEATURE_VOICE_TICKETS)) << "another address lists nothing";
    EXPECT_FALSE(service_caps_current().listed);
    service_caps_ensure(b.BaseUrl().c_str());
    EXPECT_EQ(b.Requests().size(), 1u) << "a 404 is an answer: not asked again";

    // A restored session asks again, even at the same address.
    EXPECT_EQ(service_caps_discover(a.BaseUrl().c_str()), SERVICE_CAPS_LISTED);
    // The count for this server goes from 1 to 2, which shows that discover went to the network
    // and did not reuse the earlier answer.
    EXPECT_EQ(a.Requests().size(), 2u);

    // An exchange that failed is no answer: the next sign-in asks again.
    ScriptedHttpServer flaky;
    // The counter makes the first request fail and the later ones succeed, so the two calls below
    // get different results from the same address.
    int calls = 0;
    ASSERT_TRUE(flaky.Start([&calls](const RecordedRequest&) {
        return ++calls == 1 ? ScriptedReply{"SSH-2.0-x\r\n"} : HttpReply(200, R"({"features":["logout"]})");
    }));
    service_caps_ensure(flaky.BaseUrl().c_str());
    EXPECT_FALSE(service_has(SERVICE_FEATURE_LOGOUT));
    // Same address as the call before, yet it must send a request: the rule is one answer per
    // address, not one attempt. Compare the 404 above, which did count as an answer.
    service_caps_ensure(flaky.BaseUrl().c_str());
    EXPECT_TRUE(service_has(SERVICE_FEATURE_LOGOUT));
    EXPECT_EQ(flaky.Requests().size(), 2u);

    // A list can also be put in place directly, with no server involved.
    ServiceCaps set;
    set.listed = true;
    set.features = SERVICE_FEATURE_OPUS;
    service_caps_set_current(set);
    EXPECT_TRUE(service_has(SERVICE_FEATURE_OPUS));
    // Replacing the list with a default one removes the feature again and leaves no list behind
    // for tests that run later in the same process.
    service_caps_set_current(ServiceCaps{});
    EXPECT_FALSE(service_has(SERVICE_FEATURE_OPUS));
}

}  // namespace
