// Rooms spread over voice nodes: two velto-server instances over one
// PostgreSQL database, each serving voice as a node. A room's voice ticket
// names its node, a call runs in a room on each node, sealed with the keys
// of tickets from either instance, and when one node is killed its room
// moves to the other, where its members are back in a call.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/wait.h>

#include <csignal>
#include <map>
#include <memory>
#include <set>

#include "postgres_server.h"
#include "server/voice_nodes.h"
#include "service_client.h"
#include "voice/packet.h"
#include "voice_test_client.h"

namespace {

struct Ticket {
    std::string ticket, voiceAddress, voiceKey;
};

Ticket AskTicket(const LocalService& service, const TestUser& user, const std::string& spaceId,
                 const std::string& roomId) {
    HttpAnswer answer = Http(service, "POST", "/api/spaces/" + spaceId + "/rooms/" + roomId + "/voice-ticket",
                             "{\"sessionToken\":\"" + user.token + "\"}");
    return {JsonAt(answer.body, "ticket"), JsonAt(answer.body, "voiceAddress"), JsonAt(answer.body, "voiceKey")};
}

int PortOf(const std::string& address) { return atoi(address.substr(address.rfind(':') + 1).c_str()); }
std::string HostOf(const std::string& address) { return address.substr(0, address.rfind(':')); }

// One member in a room's call on the node its ticket named, sealed with the
// ticket's key as the app does.
std::unique_ptr<VoiceTestClient> JoinCall(const Ticket& ticket, const std::string& roomId, const std::string& name,
                                          const std::string& source) {
    auto client = std::make_unique<VoiceTestClient>(PortOf(ticket.voiceAddress), source, HostOf(ticket.voiceAddress));
    VoiceKey key;
    if (!VoiceSeal_KeyFromHex(ticket.voiceKey.c_str(), &key)) return nullptr;
    client->UseKey(key);
    if (!client->Connect()) return nullptr;
    client->SendText(MSG_JOIN_ROOM, "{\"roomId\":\"" + roomId + "\",\"username\":\"" + name + "\",\"ticket\":\"" +
                                         ticket.ticket + "\"}");
    auto answer = client->ReceiveType(MSG_JOIN_ROOM, 2000);
    if (!answer || answer->Text().find("\"roomId\"") == std::string::npos) return nullptr;
    return client;
}

// The speaker's audio reaches the listener through their node.
bool HearsEachOther(VoiceTestClient& speaker, VoiceTestClient& listener) {
    for (int attempt = 0; attempt < 3; attempt++) {
        for (int frame = 0; frame < 10; frame++) speaker.SendAudio(1000);
        for (const VoiceDatagram& datagram : listener.Drain(300)) {
            if (datagram.type != MSG_AUDIO) continue;
            for (int16_t sample : AudioSamples(datagram))
                if (sample != 0) return true;
        }
    }
    return false;
}

class VoiceNodesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!PostgresServer_Available(&why)) GTEST_SKIP() << why;
        std::string url = PostgresServer_NewDatabase();
        ASSERT_FALSE(url.empty());
        for (auto* node : {&a_, &b_}) {
            LocalServiceOptions options;
            options.databaseUrl = url;
            options.extraArgs = {"--voice-node", node == &a_ ? "a" : "b"};
            ASSERT_TRUE(LocalService_Start(node, options));
        }
        admin_ = SignUp(a_, "admin@example.com");
        member_ = SignUp(b_, "member@example.com");
        spaceId_ = CreateSpace(a_, admin_, "Spread");
        JoinByCode(b_, member_, InviteCodeOf(b_, admin_, spaceId_));
    }
    void TearDown() override {
        LocalService_Stop(&a_);
        LocalService_Stop(&b_);
    }
    std::string NodeAddress(const LocalService& node) const {
        return node.address + ":" + std::to_string(node.voicePort);
    }
    // Rooms until one lives on each node: node address -> room id. An
    // instance sees a node that started after it from its next beat on, so
    // a room counts once both instances name the same node for it.
    std::map<std::string, std::string> RoomOnEachNode() {
        std::vector<std::string> roomIds;
        std::map<std::string, std::string> rooms;
        gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        while (rooms.size() < 2 && g_get_monotonic_time() < deadline) {
            if (roomIds.size() < 8) {
                HttpAnswer created = Http(a_, "POST", "/api/spaces/" + spaceId_ + "/rooms",
                                          "{\"sessionToken\":\"" + admin_.token + "\",\"name\":\"Room " +
                                              std::to_string(roomIds.size()) + "\"}");
                roomIds.push_back(JsonAt(created.body, "id"));
            }
            for (const std::string& roomId : roomIds) {
                std::string onA = AskTicket(a_, member_, spaceId_, roomId).voiceAddress;
                if (!onA.empty() && onA == AskTicket(b_, member_, spaceId_, roomId).voiceAddress && !rooms.count(onA))
                    rooms[onA] = roomId;
            }
            if (rooms.size() < 2) g_usleep(100 * 1000);
        }
        return rooms;
    }
    LocalService a_, b_;
    TestUser admin_, member_;
    std::string spaceId_;
};

TEST_F(VoiceNodesTest, RoomsSpreadOverTheNodesAndADeadNodesRoomMovesToTheOther) {
    std::map<std::string, std::string> rooms = RoomOnEachNode();
    ASSERT_EQ(rooms.size(), 2u) << "the rooms land on both nodes";
    ASSERT_TRUE(rooms.count(NodeAddress(a_)) && rooms.count(NodeAddress(b_)));
    const std::string roomOnA = rooms[NodeAddress(a_)], roomOnB = rooms[NodeAddress(b_)];
    // The same room is on the same node whoever asks, on either instance.
    EXPECT_EQ(AskTicket(a_, admin_, spaceId_, roomOnA).voiceAddress, NodeAddress(a_));
    EXPECT_EQ(AskTicket(b_, admin_, spaceId_, roomOnA).voiceAddress, NodeAddress(a_));

    // A call in each room, on its node; a ticket and its key issued by one
    // instance are good on the other's voice port.
    auto adminOnA = JoinCall(AskTicket(b_, admin_, spaceId_, roomOnA), roomOnA, "admin", "127.0.7.1");
    auto memberOnA = JoinCall(AskTicket(a_, member_, spaceId_, roomOnA), roomOnA, "member", "127.0.7.2");
    auto adminOnB = JoinCall(AskTicket(a_, admin_, spaceId_, roomOnB), roomOnB, "admin", "127.0.7.3");
    auto memberOnB = JoinCall(AskTicket(b_, member_, spaceId_, roomOnB), roomOnB, "member", "127.0.7.4");
    ASSERT_TRUE(adminOnA && memberOnA && adminOnB && memberOnB);
    EXPECT_TRUE(HearsEachOther(*adminOnA, *memberOnA));
    EXPECT_TRUE(HearsEachOther(*adminOnB, *memberOnB));
    for (const auto* client : {adminOnA.get(), memberOnA.get(), adminOnB.get(), memberOnB.get()})
        EXPECT_EQ(client->Seal()->Unopened(), 0u);

    // Node A dies: its room moves to B within a few seconds; B's room stays.
    gint64 killedAt = g_get_monotonic_time();
    kill(a_.pid, SIGKILL);
    waitpid(a_.pid, nullptr, 0);
    a_.pid = -1;
    std::string moved;
    while (g_get_monotonic_time() - killedAt < 8 * G_USEC_PER_SEC) {
        moved = AskTicket(b_, member_, spaceId_, roomOnA).voiceAddress;
        if (moved == NodeAddress(b_)) break;
        g_usleep(100 * 1000);
    }
    ASSERT_EQ(moved, NodeAddress(b_));
    double movedAfterSeconds = (g_get_monotonic_time() - killedAt) / 1e6;
    EXPECT_LT(movedAfterSeconds, 5.0);
    RecordProperty("room_moved_after_ms", static_cast<int>(movedAfterSeconds * 1000));
    EXPECT_EQ(AskTicket(b_, admin_, spaceId_, roomOnB).voiceAddress, NodeAddress(b_));

    // Its members rejoin there with fresh tickets and are back in a call.
    adminOnA.reset();
    memberOnA.reset();
    auto adminMoved = JoinCall(AskTicket(b_, admin_, spaceId_, roomOnA), roomOnA, "admin", "127.0.7.5");
    auto memberMoved = JoinCall(AskTicket(b_, member_, spaceId_, roomOnA), roomOnA, "member", "127.0.7.6");
    ASSERT_TRUE(adminMoved && memberMoved);
    EXPECT_TRUE(HearsEachOther(*adminMoved, *memberMoved));
    EXPECT_TRUE(HearsEachOther(*adminOnB, *memberOnB)) << "the other room's call went on";
}

TEST(VoiceNodePick, ARoomStaysOnItsNodeUnlessThatNodeGoes) {
    // The pick is the same everywhere and moves only the rooms of a node that
    // comes or goes.
    std::vector<VoiceNode> three = {{"a", "10.0.0.1:3602"}, {"b", "10.0.0.2:3602"}, {"c", "10.0.0.3:3602"}};
    std::vector<VoiceNode> withoutB = {three[0], three[2]};
    std::map<std::string, int> perNode;
    int moved = 0;
    for (int i = 0; i < 300; i++) {
        std::string room = "room_" + std::to_string(i);
        const VoiceNode* before = VoiceNodes_Pick(three, room);
        const VoiceNode* after = VoiceNodes_Pick(withoutB, room);
        ASSERT_TRUE(before && after);
        perNode[before->name]++;
        EXPECT_EQ(VoiceNodes_Pick(three, room)->name, before->name);
        if (before->name != "b") EXPECT_EQ(after->name, before->name) << room;
        else moved++;
    }
    for (const auto& entry : perNode) EXPECT_GT(entry.second, 60) << entry.first << " gets its share";
    EXPECT_EQ(moved, perNode["b"]);
    EXPECT_EQ(VoiceNodes_Pick({}, "room_1"), nullptr);

    struct Case {
        const char* option;
        bool ok;
        const char* address;
    } cases[] = {
        {"a", true, "127.0.0.1:3602"},
        {"node-2=10.0.0.2:4602", true, "10.0.0.2:4602"},
        {"", false, ""},
        {"bad name=10.0.0.2:1", false, ""},
        {"a=10.0.0.2", false, ""},
        {"a=10.0.0.2:70000", false, ""},
        {"a=::1:3602", false, ""},
        {"a=0.0.0.0:3602", false, ""},
        {"a=host.example:3602", false, ""},
    };
    for (const Case& c : cases) {
        VoiceNode node;
        std::string error;
        EXPECT_EQ(VoiceNodes_ParseOption(c.option, "127.0.0.1:3602", &node, &error), c.ok) << c.option;
        if (c.ok) EXPECT_EQ(node.address, c.address);
        else EXPECT_FALSE(error.empty());
    }
}

}  // namespace
