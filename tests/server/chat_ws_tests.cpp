// The chat WebSocket: authentication, joining, history pages, live
// messages and screen-share status, with the key orders the client's
// scanners rely on.
#include "service_client.h"

#include <string>

namespace {

// Adds two shortcuts for frames to the space fixture, which supplies spaceId_, admin_ and member_.
class ChatTest : public OnBothStores<SpaceTest> {
protected:
    // The text goes into the JSON as it is, so the caller must escape it. Nothing is awaited here:
    // a test that needs the message stored must wait for its echo.
    void SendText(WsClient& client, const TestUser& user, const std::string& text) {
        client.Send(SessionMessage("message:send", spaceId_, user.token, ",\"text\":\"" + text + "\""));
    }
    // Asks with the admin's token whichever client is passed, and returns the whole answer frame.
    // A non-empty extra must begin with a comma, since it is appended to the members already
    // there.
    std::string History(WsClient& client, const std::string& extra) {
        client.Send(SessionMessage("messages:history", spaceId_, admin_.token, extra));
        return client.WaitFor("messages:history");
    }
};

TEST_P(ChatTest, AuthAcceptsOnlyAValidToken) {
    WsClient client;
    ASSERT_TRUE(client.Connect(WsUrl()));
    // The token has the right length but belongs to no session, so it is the lookup that must fail
    // and not a check of the form.
    client.Send("{\"type\":\"auth\",\"sessionToken\":\"" + std::string(64, '0') + "\"}");
    std::string refused = client.WaitFor("error");
    EXPECT_EQ(JsonAt(refused, "requestType"), "auth");
    EXPECT_FALSE(JsonAt(refused, "error").empty());
    // Without a session nothing is served.
    client.Send("{\"type\":\"chat:join\",\"spaceId\":\"" + spaceId_ + "\"}");
    EXPECT_EQ(JsonAt(client.WaitFor("error"), "error"), "Not authenticated.");

    // A refused auth doesn't use up the connection: the same socket can still sign in with a good
    // token.
    client.Send("{\"type\":\"auth\",\"sessionToken\":\"" + admin_.token + "\"}");
    std::string ok = client.WaitFor("auth:ok");
    // The type must be the first member of the frame.
    EXPECT_EQ(ok.rfind("{\"type\":\"auth:ok\"", 0), 0u);
    EXPECT_EQ(JsonAt(ok, "userId"), admin_.id);
    EXPECT_TRUE(client.IsOpen());
}

TEST_P(ChatTest, JoinNeedsMembership) {
    WsClient client;
    ASSERT_TRUE(client.Connect(WsUrl()));
    ASSERT_TRUE(client.AuthAndJoin(member_.token, spaceId_));

    // The stranger's space really exists, so the two refusals can be told apart: a space one isn't
    // in, and a space that isn't there.
    TestUser stranger = SignUp(service_, "stranger@example.com");
    std::string otherSpace = CreateSpace(service_, stranger, "Private");
    client.Send(SessionMessage("chat:join", otherSpace, member_.token));
    EXPECT_EQ(JsonAt(client.WaitFor("error"), "error"), "You are not a member of this space.");
    client.Send(SessionMessage("chat:join", "spc_unknown", member_.token));
    EXPECT_EQ(JsonAt(client.WaitFor("error"), "error"), "Space not found.");
    // For an empty id only the requestType is pinned, not the wording.
    client.Send(SessionMessage("chat:join", "", member_.token));
    EXPECT_EQ(JsonAt(client.WaitFor("error"), "requestType"), "chat:join");
}

TEST_P(ChatTest, MessageReachesEverySubscriberWithTheSenderInTheOrderTheClientScans) {
    WsClient sender, reader, outsider;
    // Three roles: the sender joins, the reader only subscribes, and the outsider is signed in but
    // joined to another space.
    ASSERT_TRUE(sender.Connect(WsUrl()) && reader.Connect(WsUrl()) && outsider.Connect(WsUrl()));
    ASSERT_TRUE(sender.AuthAndJoin(admin_.token, spaceId_));
    // The client opens its connection with two subscriptions before joining.
    reader.Send("{\"type\":\"auth\",\"sessionToken\":\"" + member_.token + "\"}");
    reader.Send(SessionMessage("subscribe", spaceId_, member_.token, ",\"channel\":\"spaceMessages\""));
    // The subscription must be confirmed before anything is sent, or the message could go out
    // before the reader is on the list.
    ASSERT_FALSE(reader.WaitFor("subscribed").empty());
    TestUser stranger = SignUp(service_, "stranger@example.com");
    ASSERT_TRUE(outsider.AuthAndJoin(stranger.token, CreateSpace(service_, stranger, "Elsewhere")));

    // After the C++ escapes are resolved, the frame holds the JSON escapes \" and \n. The server
    // must trim the outer spaces but keep the inner line break, so the text arrives as two lines.
    SendText(sender, admin_, "  Hello \\\"world\\\"\\nsecond line  ");
    for (WsClient* client : {&sender, &reader}) {
        std::string frame = client->WaitFor("message:new");
        ASSERT_FALSE(frame.empty());
        EXPECT_EQ(frame.rfind("{\"type\":\"message:new\"", 0), 0u);
        EXPECT_EQ(JsonAt(frame, "spaceId"), spaceId_);
        EXPECT_EQ(JsonAt(frame, "senderUserId"), admin_.id);
        EXPECT_EQ(JsonAt(frame, "senderDisplayName"), "admin");
        EXPECT_EQ(JsonAt(frame, "text"), "Hello \"world\"\nsecond line");
        EXPECT_EQ(JsonAt(frame, "createdAt").size(), 24u);  // 2026-05-06T07:08:09.123Z
        // The positions in the raw frame are compared, as a parsed object would not show the
        // order. Inside this loop the name sender is a position and hides the socket.
        size_t sender = frame.find("\"senderDisplayName\""), created = frame.find("\"createdAt\""),
               text = frame.find("\"text\"");
        EXPECT_TRUE(sender < created && created < text) << frame;
    }
    // Any frame with a type fails here, so nothing at all from the other space may leak to the
    // outsider.
    for (const std::string& frame : outsider.Drain(100)) EXPECT_EQ(JsonAt(frame, "type"), "") << frame;
}

TEST_P(ChatTest, SendRefusesEmptyAndOverlongTexts) {
    WsClient client;
    ASSERT_TRUE(client.Connect(WsUrl()));
    ASSERT_TRUE(client.AuthAndJoin(admin_.token, spaceId_));
    // One text is empty once trimmed, the other is a single character over the limit of 4000.
    for (const std::string& text : {std::string("   "), std::string(4001, 'x')}) {
        SendText(client, admin_, text);
        EXPECT_EQ(JsonAt(client.WaitFor("error"), "requestType"), "message:send");
    }
    client.Send(SessionMessage("message:send", spaceId_, admin_.token, ",\"text\":42"));
    EXPECT_EQ(JsonAt(client.WaitFor("error"), "error"), "text is required.");
    // The history has no first message, so none of the refused texts was stored.
    EXPECT_EQ(JsonAt(History(client, ""), "messages.0.text"), "");
}

// A message sent again with the id its sender chose (its echo was lost) is
// stored once: the repeat gets only its echo, on its own connection; another
// sender may use the same id; a malformed id, or a refusal, says which message.
TEST_P(ChatTest, MessageWithAClientIdIsStoredOnceAcrossResends) {
    // first and again are two connections of the same session, as after a reconnect; reader
    // belongs to another user.
    WsClient first, again, reader;
    ASSERT_TRUE(first.Connect(WsUrl()) && again.Connect(WsUrl()) && reader.Connect(WsUrl()));
    ASSERT_TRUE(first.AuthAndJoin(admin_.token, spaceId_));
    ASSERT_TRUE(again.AuthAndJoin(admin_.token, spaceId_));
    ASSERT_TRUE(reader.AuthAndJoin(member_.token, spaceId_));
    // The id and the text are pasted in unescaped, which is enough for the plain values used here.
    auto send = [&](WsClient& client, const TestUser& user, const std::string& id, const std::string& text) {
        client.Send(SessionMessage("message:send", spaceId_, user.token,
                                   ",\"text\":\"" + text + "\",\"clientMessageId\":\"" + id + "\""));
    };
    send(first, admin_, "c-1_A", "once");
    const std::string echo = first.WaitFor("message:new");
    EXPECT_EQ(JsonAt(echo, "clientMessageId"), "c-1_A");
    EXPECT_EQ(JsonAt(reader.WaitFor("message:new"), "text"), "once");
    // The first broadcast must be taken off this connection now. Otherwise the wait after the
    // resend would return it and pass without any repeat having come.
    ASSERT_FALSE(again.WaitFor("message:new").empty());

    // The resend, on the connection that came after: the same message back, to it alone.
    send(again, admin_, "c-1_A", "once");
    const std::string repeat = again.WaitFor("message:new");
    // The same id and the same time show that the stored message came back and not a new one with
    // equal text.
    EXPECT_EQ(JsonAt(repeat, "id"), JsonAt(echo, "id"));
    EXPECT_EQ(JsonAt(repeat, "createdAt"), JsonAt(echo, "createdAt"));
    for (WsClient* other : {&first, &reader})
        for (const std::string& frame : other->Drain(200)) EXPECT_NE(JsonAt(frame, "type"), "message:new") << frame;

    send(reader, member_, "c-1_A", "mine");  // ids are the sender's own
    EXPECT_EQ(JsonAt(first.WaitFor("message:new"), "text"), "mine");
    // Two messages are stored, "once" and "mine"; the resend added none.
    EXPECT_EQ(JsonLength(History(first, ""), "messages"), 2);

    // A null error means that the wording is left open and the echoed clientMessageId is checked
    // instead.
    const struct {
        const char* id;
        const char* text;
        const char* error;
    } refusals[] = {
        {"bad id", "x", "clientMessageId is malformed."},
        {"", "x", "clientMessageId is malformed."},
        {"c-2", "   ", nullptr},  // an empty text, refused as ever, with its id
    };
    for (const auto& c : refusals) {
        send(first, admin_, c.id, c.text);
        const std::string refused = first.WaitFor("error");
        EXPECT_EQ(JsonAt(refused, "requestType"), "message:send") << c.id;
        if (c.error) EXPECT_EQ(JsonAt(refused, "error"), c.error);
        else EXPECT_EQ(JsonAt(refused, "clientMessageId"), c.id);
    }
    // An id of 65 characters is refused as malformed, although each of its characters is allowed.
    send(first, admin_, std::string(65, 'a'), "x");
    EXPECT_EQ(JsonAt(first.WaitFor("error"), "error"), "clientMessageId is malformed.");
    // Still two, so no refused message was stored.
    EXPECT_EQ(JsonLength(History(first, ""), "messages"), 2);
}

// 4000 characters, not bytes, with their line breaks: sent, stored and paged whole.
TEST_P(ChatTest, TheLongestTextIsKeptWholeWithItsLineBreaks) {
    WsClient client;
    ASSERT_TRUE(client.Connect(WsUrl()));
    ASSERT_TRUE(client.AuthAndJoin(admin_.token, spaceId_));
    std::string longest, escaped;
    // Every 40th character is a line break, which makes 100 breaks and 3900 characters of four
    // bytes: 4000 characters but 15700 bytes. The breaks fall on 20, 60 and so on up to 3980,
    // never at either end, where trimming would shorten the text.
    for (int i = 0; i < 4000; ++i) {
        longest += i % 40 == 20 ? "\n" : "\xF0\x9F\x98\x80";
        escaped += i % 40 == 20 ? "\\n" : "\xF0\x9F\x98\x80";
    }
    client.Send(SessionMessage("message:send", spaceId_, admin_.token, ",\"text\":\"" + escaped + "\""));
    EXPECT_EQ(JsonAt(client.WaitFor("message:new"), "text"), longest);
    EXPECT_EQ(JsonAt(History(client, ""), "messages.0.text"), longest);
    // One more character makes 4001, so the limit is exact.
    client.Send(SessionMessage("message:send", spaceId_, admin_.token, ",\"text\":\"x" + escaped + "\""));
    EXPECT_EQ(JsonAt(client.WaitFor("error"), "error"), "Message is too long (at most 4000 characters).");
}

TEST_P(ChatTest, HistoryPagesGoBackwardsOldestFirst) {
    WsClient client;
    ASSERT_TRUE(client.Connect(WsUrl()));
    ASSERT_TRUE(client.AuthAndJoin(admin_.token, spaceId_));
    // Waiting for each echo before the next send fixes the stored order as m1 to m5.
    for (int i = 1; i <= 5; i++) {
        SendText(client, admin_, "m" + std::to_string(i));
        ASSERT_FALSE(client.WaitFor("message:new").empty());
    }

    // With a limit of 2 the newest two come back, but in rising order: m4, then m5.
    std::string newest = History(client, ",\"limit\":2");
    // The frame must begin with type, spaceId and roomId in this order, and roomId is present even
    // though it is empty.
    EXPECT_EQ(newest.rfind("{\"type\":\"messages:history\",\"spaceId\":\"" + spaceId_ + "\",\"roomId\":\"\"", 0), 0u)
        << newest;
    ASSERT_EQ(JsonLength(newest, "messages"), 2);
    EXPECT_EQ(JsonAt(newest, "messages.0.text"), "m4");
    EXPECT_EQ(JsonAt(newest, "messages.1.text"), "m5");
    EXPECT_EQ(JsonAt(newest, "hasMore"), "true");
    std::string cursor = JsonAt(newest, "nextBefore");
    ASSERT_FALSE(cursor.empty());

    // The cursor excludes what was already shown: the page before m4 is m2 and m3, and the one
    // before m2 holds m1 alone.
    std::string older = History(client, ",\"limit\":2,\"before\":\"" + cursor + "\"");
    EXPECT_EQ(JsonAt(older, "messages.0.text"), "m2");
    EXPECT_EQ(JsonAt(older, "messages.1.text"), "m3");
    std::string oldest = History(client, ",\"limit\":2,\"before\":\"" + JsonAt(older, "nextBefore") + "\"");
    ASSERT_EQ(JsonLength(oldest, "messages"), 1);
    EXPECT_EQ(JsonAt(oldest, "messages.0.text"), "m1");
    EXPECT_EQ(JsonAt(oldest, "hasMore"), "false");
    // On the last page nextBefore is left out altogether, not sent empty.
    EXPECT_EQ(oldest.find("nextBefore"), std::string::npos);

    // A limit below 1 asks for the default page.
    EXPECT_EQ(JsonLength(History(client, ",\"limit\":0"), "messages"), 5);
    // A cursor that can't be read is an error; it doesn't fall back to the newest page.
    client.Send(SessionMessage("messages:history", spaceId_, admin_.token, ",\"before\":\"abc\""));
    EXPECT_EQ(JsonAt(client.WaitFor("error"), "error"), "Invalid history cursor.");
}

TEST_P(ChatTest, HistoryPageStaysWithinWhatTheClientReads) {
    WsClient client;
    ASSERT_TRUE(client.Connect(WsUrl()));
    ASSERT_TRUE(client.AuthAndJoin(admin_.token, spaceId_));
    // 40 texts of a little over 3000 bytes make more than 120000, far beyond one frame, so the
    // size must cut the page before the limit of 100 does.
    for (int i = 0; i < 40; i++) {
        SendText(client, admin_, std::to_string(i) + std::string(3000, 'w'));
        ASSERT_FALSE(client.WaitFor("message:new").empty());
    }
    std::string page = History(client, ",\"limit\":100");
    EXPECT_LT(page.size(), 65535u);
    // The exact count depends on how much the other members take up, so only a range is checked.
    // At most 21 such texts fit into 65535 bytes.
    int count = JsonLength(page, "messages");
    EXPECT_GT(count, 10);
    EXPECT_LT(count, 40);
    EXPECT_EQ(JsonAt(page, "hasMore"), "true");
    // The next page starts right before the oldest one shown.
    std::string next = History(client, ",\"limit\":1,\"before\":\"" + JsonAt(page, "nextBefore") + "\"");
    // The texts are numbered 0 to 39 and the page shows the newest count of them. With 20 shown,
    // these are 20 to 39 and the next one is 19, which is 39 - 20. As at most 21 fit, the number
    // is never below 18, so two digits are enough to compare.
    EXPECT_EQ(JsonAt(next, "messages.0.text").substr(0, 2), std::to_string(39 - count));
}

TEST_P(ChatTest, StreamStatusIsBroadcastAndEndsWithTheConnection) {
    // The watcher takes each status off in turn (started, stopped, started again), so the last
    // wait can only see the end caused by the closed connection.
    WsClient watcher;
    ASSERT_TRUE(watcher.Connect(WsUrl()));
    ASSERT_TRUE(watcher.AuthAndJoin(member_.token, spaceId_));
    {
        // The sharer lives in this block so that its connection goes away at the closing brace.
        WsClient sharer;
        ASSERT_TRUE(sharer.Connect(WsUrl()));
        ASSERT_TRUE(sharer.AuthAndJoin(admin_.token, spaceId_));
        sharer.Send(SessionMessage("stream:start", spaceId_, admin_.token));
        std::string started = watcher.WaitFor("stream:status");
        EXPECT_EQ(JsonAt(started, "spaceId"), spaceId_);
        EXPECT_EQ(JsonAt(started, "publisherUserId"), admin_.id);
        EXPECT_EQ(JsonAt(started, "isStreaming"), "true");
        // The one who shares gets the status too.
        EXPECT_EQ(JsonAt(sharer.WaitFor("stream:status"), "isStreaming"), "true");

        // A late joiner learns of the share at once.
        WsClient late;
        ASSERT_TRUE(late.Connect(WsUrl()));
        ASSERT_TRUE(late.AuthAndJoin(member_.token, spaceId_));
        EXPECT_EQ(JsonAt(late.WaitFor("stream:status"), "publisherUserId"), admin_.id);

        sharer.Send(SessionMessage("stream:stop", spaceId_, admin_.token));
        EXPECT_EQ(JsonAt(watcher.WaitFor("stream:status"), "isStreaming"), "false");
        // The share is started again so that one is running when the connection drops.
        sharer.Send(SessionMessage("stream:start", spaceId_, admin_.token));
        EXPECT_EQ(JsonAt(watcher.WaitFor("stream:status"), "isStreaming"), "true");
    }
    // The sharer went away without stopping.
    std::string ended = watcher.WaitFor("stream:status");
    EXPECT_EQ(JsonAt(ended, "publisherUserId"), admin_.id);
    EXPECT_EQ(JsonAt(ended, "isStreaming"), "false");
}

TEST_P(ChatTest, MessageCarryingItsOwnTokenIsServedBeforeAuth) {
    WsClient client;
    ASSERT_TRUE(client.Connect(WsUrl()));
    // No auth frame comes first: the token inside the join must be enough.
    client.Send(SessionMessage("chat:join", spaceId_, admin_.token));
    ASSERT_FALSE(client.WaitFor("chat:joined").empty());
    SendText(client, admin_, "resent");
    EXPECT_EQ(JsonAt(client.WaitFor("message:new"), "text"), "resent");
    // A token in the frame is checked even on a connection that has already been served. A bad one
    // is refused and does not fall back to the earlier session.
    client.Send(SessionMessage("message:send", spaceId_, "bad-token", ",\"text\":\"x\""));
    EXPECT_EQ(JsonAt(client.WaitFor("error"), "requestType"), "message:send");
}

TEST_P(ChatTest, BadFramesGetErrorsAndTheSocketStaysOpen) {
    WsClient client;
    ASSERT_TRUE(client.Connect(WsUrl()));
    ASSERT_TRUE(client.AuthAndJoin(admin_.token, spaceId_));
    // requestType is empty where no usable type could be read, and otherwise repeats the type that
    // was sent. Valid JSON that is not an object counts as malformed, and so do 200 nested arrays.
    struct Case {
        std::string frame, requestType, error;
    } cases[] = {
        {"{not json", "", "Malformed JSON."},
        {"[1,2,3]", "", "Malformed JSON."},
        {"{\"spaceId\":\"x\"}", "", "Missing message type."},
        {"{\"type\":7}", "", "Missing message type."},
        {"{\"type\":\"launch:rockets\"}", "launch:rockets", "Unknown message type."},
        {"{\"type\":\"subscribe\",\"channel\":\"secrets\",\"spaceId\":\"x\"}", "subscribe", "Unknown channel."},
        {std::string(200, '[') + std::string(200, ']'), "", "Malformed JSON."},
    };
    for (const Case& c : cases) {
        client.Send(c.frame);
        std::string error = client.WaitFor("error");
        EXPECT_EQ(JsonAt(error, "requestType"), c.requestType) << c.frame;
        EXPECT_EQ(JsonAt(error, "error"), c.error) << c.frame;
    }
    // After all the bad frames the connection must still be open and still deliver a message.
    EXPECT_TRUE(client.IsOpen());
    SendText(client, admin_, "still here");
    EXPECT_EQ(JsonAt(client.WaitFor("message:new"), "text"), "still here");
}

TEST_P(ChatTest, FloodIsThrottledAndOversizedFramesCloseOnlyThatSocket) {
    WsClient flooder, bystander;
    ASSERT_TRUE(flooder.Connect(WsUrl()) && bystander.Connect(WsUrl()));
    ASSERT_TRUE(flooder.AuthAndJoin(admin_.token, spaceId_));
    ASSERT_TRUE(bystander.AuthAndJoin(member_.token, spaceId_));
    // Sent without waiting for echoes, so that the messages arrive as a burst.
    for (int i = 0; i < 400; i++) SendText(flooder, admin_, "flood " + std::to_string(i));
    std::vector<std::string> frames = flooder.Drain(400);
    int delivered = 0, throttled = 0;
    for (const std::string& frame : frames) {
        if (JsonAt(frame, "type") == "message:new") delivered++;
        if (JsonAt(frame, "error") == "Too many requests. Slow down.") throttled++;
    }
    // The exact number let through depends on timing, so only bounds are checked: a burst of 100
    // must pass, but not all 400, and at least one refusal must say why.
    EXPECT_GE(delivered, 100);
    EXPECT_LT(delivered, 400);
    EXPECT_GE(throttled, 1);

    // The text alone is 71680 bytes. Unlike a flood, which is answered with errors, a frame of
    // this size costs the sender its connection.
    flooder.Send("{\"type\":\"message:send\",\"text\":\"" + std::string(70 * 1024, 'x') + "\"}");
    EXPECT_TRUE(flooder.WaitClosed(3000));
    EXPECT_TRUE(bystander.IsOpen());
    // The bystander has received the flood as well. Those frames must be cleared first, or the
    // wait below would return one of them instead of its own message.
    bystander.Drain(50);
    SendText(bystander, member_, "after the flood");
    EXPECT_EQ(JsonAt(bystander.WaitFor("message:new"), "text"), "after the flood");
}

TEST_P(ChatTest, ChatIsServedOnTheRestPortToo) {
    WsClient client;
    // Uses the HTTP port with the path /ws, where the other tests connect to WsUrl().
    ASSERT_TRUE(client.Connect("ws://" + service_.address + ":" + std::to_string(service_.httpPort) + "/ws"));
    EXPECT_TRUE(client.AuthAndJoin(admin_.token, spaceId_));
}

TEST_P(ChatTest, SigningOutClosesTheSocketsOfThatSessionOnly) {
    // A second sign-in gives the admin two sessions at once, so that ending one can be told from
    // ending all of the user's.
    HttpAnswer login = Http(service_, "POST", "/api/auth/login",
                            std::string("{\"email\":\"admin@example.com\",\"password\":\"") + kTestPassword + "\"}");
    ASSERT_EQ(login.status, 200);
    std::string secondToken = JsonAt(login.body, "sessionToken");
    WsClient signedOut, stillIn, watcher;
    ASSERT_TRUE(signedOut.Connect(WsUrl()) && stillIn.Connect(WsUrl()) && watcher.Connect(WsUrl()));
    ASSERT_TRUE(signedOut.AuthAndJoin(admin_.token, spaceId_));
    ASSERT_TRUE(stillIn.AuthAndJoin(secondToken, spaceId_));
    ASSERT_TRUE(watcher.AuthAndJoin(member_.token, spaceId_));
    // A share announced on the member's socket with the signed-out session's token ends too.
    watcher.Send(SessionMessage("stream:start", spaceId_, admin_.token));
    ASSERT_EQ(JsonAt(watcher.WaitFor("stream:status"), "isStreaming"), "true");

    // Only the first session is ended; secondToken must stay valid.
    ASSERT_EQ(Http(service_, "POST", "/api/auth/logout", "{\"sessionToken\":\"" + admin_.token + "\"}").status, 200);
    EXPECT_TRUE(signedOut.WaitClosed(2000));
    // The member's socket stays open, yet the share must end, because it hangs on the session that
    // announced it and not only on the connection.
    std::string ended = watcher.WaitFor("stream:status");
    EXPECT_EQ(JsonAt(ended, "publisherUserId"), admin_.id);
    EXPECT_EQ(JsonAt(ended, "isStreaming"), "false");
    // Without its token in the frame, a message on the old socket would be stored as the signed-out user's.
    signedOut.Send("{\"type\":\"message:send\",\"spaceId\":\"" + spaceId_ + "\",\"text\":\"after sign-out\"}");
    EXPECT_TRUE(stillIn.IsOpen());
    // The same user can still post through the other session.
    stillIn.Send(SessionMessage("message:send", spaceId_, secondToken, ",\"text\":\"second session\""));
    EXPECT_EQ(JsonAt(stillIn.WaitFor("message:new"), "text"), "second session");
    watcher.Send(SessionMessage("messages:history", spaceId_, member_.token));
    std::string history = watcher.WaitFor("messages:history");
    // Pages run from old to new, so a stored "after sign-out" would stand at index 0. Finding
    // "second session" there shows that it was dropped.
    EXPECT_EQ(JsonAt(history, "messages.0.text"), "second session") << history;
}

TEST_P(ChatTest, ShareAnnouncedWithAnotherSessionsTokenEndsAsItsOwnPublisher) {
    WsClient watcher;
    ASSERT_TRUE(watcher.Connect(WsUrl()));
    ASSERT_TRUE(watcher.AuthAndJoin(admin_.token, spaceId_));
    {
        // The carrier is signed in as the member but announces the share with the admin's token,
        // so the socket's user and the publisher differ. Its connection ends with the block.
        WsClient carrier;
        ASSERT_TRUE(carrier.Connect(WsUrl()));
        ASSERT_TRUE(carrier.AuthAndJoin(member_.token, spaceId_));
        carrier.Send(SessionMessage("stream:start", spaceId_, admin_.token));
        EXPECT_EQ(JsonAt(watcher.WaitFor("stream:status"), "publisherUserId"), admin_.id);
    }
    // The closing status must name the admin by id and by username, as the opening one did, and
    // not the member whose connection dropped.
    std::string ended = watcher.WaitFor("stream:status");
    EXPECT_EQ(JsonAt(ended, "publisherUserId"), admin_.id);
    EXPECT_EQ(JsonAt(ended, "publisherUsername"), "admin");
    EXPECT_EQ(JsonAt(ended, "isStreaming"), "false");
    // A late joiner is told of a running share, so silence here shows that none is left behind.
    // WaitFor gives an empty string when its time runs out.
    WsClient late;
    ASSERT_TRUE(late.Connect(WsUrl()));
    ASSERT_TRUE(late.AuthAndJoin(member_.token, spaceId_));
    EXPECT_EQ(late.WaitFor("stream:status", 300), "");
}

// Instantiates the suite, so that each chat test above runs against both stores.
VELTO_ON_BOTH_STORES(ChatTest);

}  // namespace
