// Soak of the local service on loopback: 200 voice sessions in 40 rooms of
// five, everyone talking, and 100 chat clients sending and reading messages,
// for 60 s against a real velto-server. Voice sessions join with tickets
// from the REST API and come from 25 source addresses, chat clients from 4,
// as the per-address limits expect of a team on a network.
//
// Reports the frame gaps each listener sees (kernel receive time stamps),
// the frames per listener, the server's tick work and CPU, the chat delivery
// and latency, and the load average. Exit status 1 when the mixer misses its
// 10 ms cadence (p99 frame gap above 12 ms) or a client was dropped.
//
// With --opus every voice session joins offering Opus and sends a 10 ms Opus
// packet every 10 ms; the server forwards each to the four others of its
// room as it comes. Reported then: the forwarding delay (the talker's send to
// the listener's kernel receive time, from the wall-clock microseconds the
// talker puts in the timestamp), the packets per listener and the server's
// CPU; exit status 1 when the p99 delay passes 2 ms or the CPU 10 % of a core.
//
// A program, run by hand: build/bench/server/server_soak [--seconds S] [--opus]
#include "raw_client.h"
#include "service_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <regex>
#include <thread>
#include <vector>

#include "audio/opus_voice.h"
#include "voice/forwarded_audio.h"
#include "voice/packet.h"

namespace {

using Clock = std::chrono::steady_clock;

// The 200 sessions and 100 chat clients are shared among 50 users, so a user holds four voice
// sessions and two chat connections. Changing a count shifts how users, rooms and source addresses
// pair up in main, which relies on the remainders of these numbers.
constexpr int kRooms = 40;
constexpr int kPerRoom = 5;
constexpr int kVoiceSessions = kRooms * kPerRoom;
constexpr int kChatClients = 100;
constexpr int kUsers = 50;
constexpr int kVoicePerAddress = 8;
constexpr int kChatPerAddress = 25;
constexpr double kChatMessagesPerSecond = 50;
// A mixed frame is due every 10 ms, so 12 ms leaves 2 ms for scheduling jitter at the 99th
// percentile.
constexpr double kMaxP99GapMs = 12.0;
constexpr double kMaxP99ForwardMs = 2.0;
constexpr double kMaxForwardCpuPercent = 10.0;

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Steady time, fit for chat latency because this process both writes the stamp into the message
// and reads it back. It can't be compared with the kernel's receive stamps, which are wall-clock
// time; WallMicros32 serves those.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// User plus system CPU time of the process so far, or 0 when its stat entry can't be read. The
// process must still exist, so main takes the closing value before it stops the service.
double ProcessCpuSeconds(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or a parenthesis, so the
    // fields are counted from the last one. After it, index 0 is the state, which puts user time
    // at 11 and system time at 12, both in clock ticks.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        size_t space = text.find(' ', at);
        // For the last field space is npos, and the huge length that results is clamped by substr
        // to the end of the text.
        fields.push_back(text.substr(at, space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    if (fields.size() < 13) return 0;
    return static_cast<double>(std::stoll(fields[11]) + std::stoll(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/* --- Voice --- */

struct VoiceClient {
    // Owned by this object and closed in the destructor, so a copy would close it twice; main
    // holds the clients by unique_ptr. During the run the talker thread uses fd, sessionId and
    // sequence, while the listener thread uses fd and writes the counters and sample lists. That
    // split is why no lock is needed, and main reads the results after joining both.
    int fd = -1;
    // Zero until the server's connect acknowledgement brings the real id; Send puts the current
    // value in the header.
    uint64_t sessionId = 0;
    uint32_t sequence = 0;
    // Counts audio datagrams of both kinds, mixed and forwarded.
    int frames = 0;
    // Kernel receive time of the latest mixed frame, the start of the next gap.
    int64_t lastNs = 0;
    std::vector<double> gapsMs;
    std::vector<double> forwardMs;  // with --opus: send to receive of each forwarded packet
    int errors = 0;

    ~VoiceClient() {
        if (fd >= 0) close(fd);
    }
    // Builds one datagram from header and payload and uses up a sequence number, even if the send
    // fails. MSG_DONTWAIT lets a packet be lost when the socket buffer is full, rather than stall
    // the one thread that paces all the talkers.
    void Send(uint8_t type, const std::string& payload) {
        std::vector<uint8_t> packet(kUdpHeaderSize + payload.size());
        WriteUdpHeader(packet.data(), type, sessionId, sequence++);
        std::memcpy(packet.data() + kUdpHeaderSize, payload.data(), payload.size());
        send(fd, packet.data(), packet.size(), MSG_DONTWAIT);
    }
    // The next datagram of the type within timeoutMs; its payload, or false.
    bool Await(uint8_t type, int timeoutMs, std::string* payload = nullptr, uint64_t* session = nullptr) {
        // Datagrams of other types that arrive meanwhile are read and thrown away, so this belongs
        // to the setup, before the listener thread starts reading the same socket. Polling in 20
        // ms slices lets the deadline be checked again when nothing arrives.
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::vector<uint8_t> buffer(kUdpBufferSize);
        while (Clock::now() < deadline) {
            pollfd watch{fd, POLLIN, 0};
            if (poll(&watch, 1, 20) <= 0) continue;
            ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
            uint8_t got_type;
            uint64_t id;
            uint32_t seq;
            if (got < 0 || !ParseUdpHeader(buffer.data(), static_cast<int>(got), &got_type, &id, &seq)) continue;
            if (got_type == MSG_ERROR) {
                // The payload has no terminating zero, so its length is passed to the format.
                std::fprintf(stderr, "voice error: %.*s\n", static_cast<int>(got - kUdpHeaderSize),
                             reinterpret_cast<char*>(buffer.data() + kUdpHeaderSize));
                return false;
            }
            if (got_type != type) continue;
            if (payload) payload->assign(reinterpret_cast<char*>(buffer.data() + kUdpHeaderSize), got - kUdpHeaderSize);
            // The id comes from the header, not the payload. OpenVoice points this at the client's
            // own sessionId, so the packets sent after the acknowledgement carry it.
            if (session) *session = id;
            return true;
        }
        return false;
    }
};

// Opens a UDP socket bound to the given loopback address and completes the connect exchange. On
// failure the descriptor stays in the client, whose destructor closes it.
bool OpenVoice(VoiceClient* client, const LocalService& service, const std::string& source) {
    client->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one and several sessions can share a source
    // address.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(service.voicePort));
    inet_pton(AF_INET, service.address.c_str(), &server.sin_addr);
    int on = 1, buffer = 1 << 20;
    // Asks the kernel to stamp datagrams on arrival. ReadVoice takes its times from these stamps,
    // so a late wake-up of the listener thread doesn't show up as a frame gap or a delay.
    setsockopt(client->fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // Asks for 1 MiB of receive buffer, so that packets can wait while the listener thread works
    // through the other sockets.
    setsockopt(client->fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // Connecting a UDP socket fixes its peer: send and recv need no address, and datagrams from
    // other senders are filtered out.
    if (bind(client->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(client->fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
        return false;
    client->Send(MSG_CONNECT, "");
    return client->Await(MSG_CONNECT_ACK, 2000, nullptr, &client->sessionId);
}

// Four bytes of big-endian header, then 960 samples of 16 bits that all have the same value, low
// byte first. The value 299 is 0x012b and is written as 0x2b, 0x01.
std::string AudioPayload(int16_t value) {
    std::string payload(4 + 1920, '\0');
    WriteBigEndian32(reinterpret_cast<uint8_t*>(payload.data()), 1234);
    for (size_t i = 4; i < payload.size(); i += 2) {
        payload[i] = static_cast<char>(static_cast<uint16_t>(value) & 0xff);
        payload[i + 1] = static_cast<char>(static_cast<uint16_t>(value) >> 8);
    }
    return payload;
}

// Uses the realtime clock because the kernel's receive stamps do. Cut to 32 bits, the count wraps
// about every 71.6 minutes, which the subtraction in ReadVoice allows for.
uint32_t WallMicros32() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000);
}

// Ten seconds of a speech-like sound as 10 ms Opus packets, sent round and round.
std::vector<std::string> OpusPackets() {
    OpusVoiceEncoder encoder;
    encoder.Init();
    std::vector<std::string> packets;
    uint8_t out[kOpusVoiceMaxPacketBytes];
    // 480 samples are 10 ms at 48 kHz, and 1000 blocks make the ten seconds. The sample counter n
    // runs on across blocks, so the wave has no jump at a packet's edge.
    float block[480];
    for (int n = 0, i = 0; i < 1000; ++i) {
        for (float& sample : block) {
            double t = n++ / 48000.0;
            // A 180 Hz tone with a weaker 360 Hz overtone, switched by the positive half of a 4 Hz
            // sine: 125 ms of sound, then 125 ms of only the constant 0.01. The peak stays under
            // 0.31, well within full scale.
            sample = static_cast<float>(0.2 * (std::sin(2 * M_PI * 180 * t) + 0.5 * std::sin(2 * M_PI * 360 * t)) *
                                        std::max(0.0, std::sin(2 * M_PI * 4 * t)) + 0.01);
        }
        int bytes = encoder.EncodeMono(block, 480, out, sizeof out);
        // A block that yields no bytes adds no packet, so the list may hold fewer than 1000; the
        // talkers wrap by its real size.
        if (bytes > 0) packets.emplace_back(reinterpret_cast<char*>(out), static_cast<size_t>(bytes));
    }
    return packets;
}

// Reads every datagram waiting on the client, noting the gaps between mixed frames.
void ReadVoice(VoiceClient* client) {
    // Runs until the socket is empty, where recvmsg returns -1 and the length test below ends the
    // loop. A datagram shorter than the header ends the pass too; whatever is left makes epoll
    // report the socket again.
    uint8_t buffer[4096];
    char control[256];
    while (true) {
        iovec part{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got = recvmsg(client->fd, &message, MSG_DONTWAIT);
        if (got < kUdpHeaderSize) return;
        if (buffer[0] == MSG_ERROR || buffer[0] == MSG_DISCONNECT) client->errors++;
        if (buffer[0] != MSG_AUDIO) continue;
        // Stays 0 when no stamp came with the datagram, and then no gap is noted for a mixed
        // frame.
        int64_t ns = 0;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp;
                // Copied out bytewise, since the control data need not be aligned for a timespec.
                std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
                ns = static_cast<int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
            }
        }
        ForwardedFrame forwarded;
        if (ForwardedAudio_Read(buffer + kUdpHeaderSize, static_cast<int>(got) - kUdpHeaderSize, &forwarded)) {
            uint32_t receivedUs = static_cast<uint32_t>(static_cast<uint64_t>(ns) / 1000);
            // Unsigned subtraction followed by the signed cast gives the right delay across the
            // 32-bit wrap: sent at 4294967290 and received at 4 makes 10, or 0.010 ms. The receive
            // time must be cut to 32 bits the same way as the sent one.
            client->forwardMs.push_back(static_cast<int32_t>(receivedUs - forwarded.timestamp) / 1000.0);
            client->frames++;
            continue;
        }
        // The first frame has no predecessor, so n frames give at most n - 1 gaps.
        if (client->frames > 0 && ns > 0) client->gapsMs.push_back(static_cast<double>(ns - client->lastNs) / 1e6);
        client->lastNs = ns;
        client->frames++;
    }
}

/* --- Chat --- */

struct ChatClient {
    RawWsClient ws;
    std::string token, spaceId;
    // Counts new-message frames, including those the client sent itself.
    int received = 0;
    bool closed = false;
};

}  // namespace

// Exit status 2 means the setup failed and nothing was measured; 1 means a limit was missed. All
// sessions are joined before the clock starts, so the run measures steady load and not the
// joining.
int main(int argc, char** argv) {
    int seconds = 60;
    bool opus = false;
    for (int i = 1; i < argc; i++) {
        // Text that isn't a number reads as 0 and is raised to 1 second. The option as the last
        // argument, with no value after it, leaves the 60.
        if (i + 1 < argc && std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--opus") == 0) opus = true;
    }

    LocalService service;
    if (!LocalService_Start(&service)) {
        std::fprintf(stderr, "the local service did not start\n");
        return 2;
    }
    std::printf("soak: %d voice sessions in %d rooms, %d chat clients, %d s; load average before: %s\n",
                kVoiceSessions, kRooms, kChatClients, seconds, LoadAverage().c_str());

    // Two spaces of 20 rooms each; every user is a member of both.
    std::vector<TestUser> users;
    for (int i = 0; i < kUsers; i++) users.push_back(SignUp(service, "soak" + std::to_string(i) + "@example.com"));
    std::vector<std::string> spaces;
    std::vector<std::pair<std::string, std::string>> rooms;  // space id, room id
    for (int s = 0; s < 2; s++) {
        std::string spaceId = CreateSpace(service, users[s], "Soak " + std::to_string(s));
        spaces.push_back(spaceId);
        // Starts at 1 and so adds 19 rooms per space. The check for 40 further down therefore
        // counts on a new space already having one room.
        for (int r = 1; r < kRooms / 2; r++)
            Http(service, "POST", "/api/spaces/" + spaceId + "/rooms",
                 "{\"sessionToken\":\"" + users[s].token + "\",\"name\":\"Room " + std::to_string(r) + "\"}");
        std::string list = HttpGet(service, "/api/spaces/" + spaceId + "/rooms", users[s].token).body;
        for (int r = 0; r < JsonLength(list, ""); r++) rooms.push_back({spaceId, JsonAt(list, std::to_string(r) + ".id")});
        std::string code = InviteCodeOf(service, users[s], spaceId);
        // The creator is a member already and is skipped; the other 49 join with the same code.
        for (int u = 0; u < kUsers; u++)
            if (u != s) JoinByCode(service, users[u], code);
    }
    if (static_cast<int>(rooms.size()) != kRooms) {
        std::fprintf(stderr, "expected %d rooms, made %zu\n", kRooms, rooms.size());
        return 2;
    }

    std::vector<std::unique_ptr<VoiceClient>> voice;
    for (int i = 0; i < kVoiceSessions; i++) {
        // Users repeat every 50 sessions and rooms every 40, so the same pair would first return
        // at session 200, and no user is twice in one room. User 0, for example, talks in rooms 0,
        // 10, 20 and 30.
        const TestUser& user = users[i % kUsers];
        const auto& [spaceId, roomId] = rooms[i % kRooms];
        HttpAnswer ticket = Http(service, "POST", "/api/spaces/" + spaceId + "/rooms/" + roomId + "/voice-ticket",
                                 "{\"sessionToken\":\"" + user.token + "\"}");
        auto client = std::make_unique<VoiceClient>();
        std::string source = "127.0.4." + std::to_string(1 + i / kVoicePerAddress);
        if (!OpenVoice(client.get(), service, source)) {
            std::fprintf(stderr, "voice session %d did not connect\n", i);
            return 2;
        }
        client->Send(MSG_JOIN_ROOM, "{\"roomId\":\"" + roomId + "\",\"username\":\"talker" + std::to_string(i) +
                                        "\",\"ticket\":\"" + JsonAt(ticket.body, "ticket") + "\"" +
                                        (opus ? ",\"codec\":\"opus\"}" : "}"));
        // The server's confirmation has the same type as the request. Waiting for it here means
        // every session is in its room before the talkers start.
        if (!client->Await(MSG_JOIN_ROOM, 2000)) {
            std::fprintf(stderr, "voice session %d did not join\n", i);
            return 2;
        }
        voice.push_back(std::move(client));
    }

    std::vector<std::unique_ptr<ChatClient>> chat;
    for (int i = 0; i < kChatClients; i++) {
        auto client = std::make_unique<ChatClient>();
        client->token = users[i % kUsers].token;
        // Even clients go to the first space and odd ones to the second, 50 in each. The delivery
        // count expected at the end rests on this even split.
        client->spaceId = spaces[i % 2];
        std::string source = "127.0.5." + std::to_string(1 + i / kChatPerAddress);
        if (!client->ws.Connect(service, service.wsPort, "/", source)) {
            std::fprintf(stderr, "chat client %d did not connect\n", i);
            return 2;
        }
        client->ws.SendText("{\"type\":\"auth\",\"sessionToken\":\"" + client->token + "\"}");
        client->ws.SendText(SessionMessage("chat:join", client->spaceId, client->token));
        // Waits until the join is confirmed, since a client still joining could miss the first
        // messages and lower the delivery count.
        if (client->ws.WaitForType("chat:joined").empty()) {
            std::fprintf(stderr, "chat client %d did not join\n", i);
            return 2;
        }
        chat.push_back(std::move(client));
    }

    // Taken after the setup, so the cost of sign-ups, tickets and joins is left out of the
    // server's CPU share.
    const double cpuBefore = ProcessCpuSeconds(service.pid);
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    // Tells both threads to stop. They use main's locals by reference, so they must be joined
    // before those go away.
    std::atomic<bool> running{true};

    std::thread talkers([&] {
        std::vector<std::string> frames;
        // Built once before the loop, so the talker thread doesn't spend its 10 ms on making
        // samples. The talkers get the levels 100 to 299.
        for (int i = 0; i < kVoiceSessions; i++) frames.push_back(AudioPayload(static_cast<int16_t>(100 + i)));
        const std::vector<std::string> packets = opus ? OpusPackets() : std::vector<std::string>{};
        const std::string tick(4, '\0');
        // With Opus each talker keeps a phase of its own within the 10 ms, as
        // clients that started at different moments do; the server forwards
        // each packet as it comes, so a burst of all at once would only
        // measure the queue behind it.
        const int phases = opus ? 10 : 1;
        for (int t = 0; running; t++) {
            for (int phase = 0; phase < phases && running; phase++) {
                // Wakes at times fixed from the start, so a late wake-up doesn't push back the
                // later ones. Tick 3, phase 4 is due at 34 ms and sends for talkers 4, 14, 24 and
                // so on, 20 in all; without Opus the one phase sends for all 200.
                std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * t + phase));
                for (int i = phase; i < kVoiceSessions; i += phases) {
                    if (opus) {
                        std::string payload(4, '\0');
                        // Stamped anew for each packet, right before its send, so the time spent
                        // on earlier talkers in the same turn isn't counted as forwarding delay.
                        WriteBigEndian32(reinterpret_cast<uint8_t*>(payload.data()), WallMicros32());
                        // Adding i starts each talker at a different place in the loop, so the
                        // talkers aren't all loud or quiet together.
                        payload += packets[static_cast<size_t>(t + i) % packets.size()];
                        voice[i]->Send(MSG_AUDIO, payload);
                    } else {
                        voice[i]->Send(MSG_AUDIO, frames[i]);
                    }
                    // One heartbeat per session every 100 ticks, that is every second, spread so
                    // that two sessions send it in a tick: at t = 5 these are 5 and 105.
                    if (t % 100 == i % 100) voice[i]->Send(MSG_HEARTBEAT, tick);
                }
            }
        }
    });
    std::thread listeners([&] {
        int epoll = epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < kVoiceSessions; i++) {
            epoll_event event{};
            event.events = EPOLLIN;
            // The event carries the index into voice, which must not change while this thread
            // runs.
            event.data.u32 = static_cast<uint32_t>(i);
            epoll_ctl(epoll, EPOLL_CTL_ADD, voice[i]->fd, &event);
        }
        epoll_event ready[256];
        while (running) {
            // The 20 ms limit lets the loop notice that running has turned false even when no
            // packets come. An error gives -1, and the loop below then does nothing.
            int count = epoll_wait(epoll, ready, 256, 20);
            for (int k = 0; k < count; k++) ReadVoice(voice[ready[k].data.u32].get());
        }
        close(epoll);
    });

    // Chat: one message every 20 ms from the next client; everyone reads all.
    std::vector<double> chatLatencyMs;
    int sent = 0;
    Clock::time_point nextMessage = start;
    std::vector<pollfd> watches;
    for (auto& client : chat) watches.push_back({client->ws.Fd(), POLLIN, 0});
    while (Clock::now() < end) {
        if (Clock::now() >= nextMessage) {
            ChatClient& sender = *chat[sent % kChatClients];
            sender.ws.SendText(SessionMessage("message:send", sender.spaceId, sender.token,
                                              ",\"text\":\"soak " + std::to_string(NowUs()) + "\""));
            sent++;
            // Moves on by 20 ms from the planned time, not from now, so a late pass is made up and
            // the average rate holds.
            nextMessage += std::chrono::microseconds(static_cast<int64_t>(1e6 / kChatMessagesPerSecond));
        }
        // Waits at most 5 ms, so a quiet socket set delays the next send only slightly.
        if (poll(watches.data(), watches.size(), 5) <= 0) continue;
        for (size_t i = 0; i < chat.size(); i++) {
            if (!(watches[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            uint8_t opcode = 0;
            std::string payload;
            // Reads on until no frame is left, because one wake-up may bring several messages.
            while (chat[i]->ws.ReadFrame(&opcode, &payload, 0)) {
                // In WebSocket framing 0x8 is a close frame and 0x1 a text frame.
                if (opcode == 0x8) chat[i]->closed = true;
                if (opcode != 0x1 || payload.find("\"type\":\"message:new\"") == std::string::npos) continue;
                chat[i]->received++;
                // The number begins 13 characters after the match, the length of the searched
                // text, and atoll stops at the closing quote. Changing the message text in the
                // send above means changing both.
                size_t at = payload.find("\"text\":\"soak ");
                if (at != std::string::npos)
                    chatLatencyMs.push_back(static_cast<double>(NowUs() - std::atoll(payload.c_str() + at + 13)) / 1000.0);
            }
            if (watches[i].revents & (POLLHUP | POLLERR)) chat[i]->closed = true;
        }
    }
    // The order matters: both threads are joined before the clients' counters are read, and CPU
    // time and load are taken while the server process still exists.
    running = false;
    talkers.join();
    listeners.join();
    // Spans the same stretch as the CPU reading, joins included, so the percentages and the
    // expected frame counts use the time that really passed, not the seconds asked for.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ProcessCpuSeconds(service.pid) - cpuBefore;
    const std::string loadAfter = LoadAverage();
    LocalService_Stop(&service);

    std::vector<double> gaps, forwardDelays;
    // Starts above any possible count, so the first client sets it.
    int fewest = 1 << 30, most = 0, voiceErrors = 0;
    for (auto& client : voice) {
        gaps.insert(gaps.end(), client->gapsMs.begin(), client->gapsMs.end());
        forwardDelays.insert(forwardDelays.end(), client->forwardMs.begin(), client->forwardMs.end());
        fewest = std::min(fewest, client->frames);
        most = std::max(most, client->frames);
        voiceErrors += client->errors;
    }
    double meanGap = gaps.empty() ? 0 : std::accumulate(gaps.begin(), gaps.end(), 0.0) / static_cast<double>(gaps.size());
    int closedChats = 0;
    long delivered = 0;
    for (auto& client : chat) {
        closedChats += client->closed ? 1 : 0;
        delivered += client->received;
    }
    // Each message goes to the 50 clients of its space, the sender included.
    long expected = static_cast<long>(sent) * (kChatClients / 2);

    std::string log = LocalService_ReadLog(service);
    std::smatch tickWork;
    // Must match the wording of the server's log line. If it isn't found, the tick figures are
    // left out of the report and the verdict doesn't change.
    std::regex pattern("voice: (\\d+) ticks, tick work mean (\\d+) us, max (\\d+) us");
    bool haveTickWork = std::regex_search(log, tickWork, pattern);

    std::smatch voiceCpu;
    bool haveVoiceCpu = std::regex_search(log, voiceCpu, std::regex("voice threads ([0-9.]+) s of CPU"));
    // CPU seconds over wall seconds: 3 s of voice thread time in a 60 s run prints as 5.0%.
    if (haveVoiceCpu) {
        std::printf("server: voice threads %.1f%% of one core (the rest of the process: chat and REST)\n",
                    std::stod(voiceCpu[1].str()) / wall * 100);
    }
    if (opus) {
        const double p99Forward = Percentile(forwardDelays, 0.99);
        const double cpuPercent = cpu / wall * 100;
        // A listener gets 100 packets a second from each of the four others in its room, so about
        // 24000 in 60 s.
        std::printf("voice (Opus, forwarded): packets per listener %d..%d (%.0f expected); forwarding delay p50 %.3f ms, "
                    "p99 %.3f ms, p99.9 %.3f ms, max %.3f ms; server CPU %.1f%% of one core; %d errors or disconnects\n",
                    fewest, most, wall * 100 * (kPerRoom - 1), Percentile(forwardDelays, 0.5), p99Forward,
                    Percentile(forwardDelays, 0.999), Percentile(forwardDelays, 1.0), cpuPercent, voiceErrors);
        std::printf("load average after: %s\n", loadAfter.c_str());
        // The test on fewest makes a single listener without packets fail the run; its missing
        // samples would otherwise go unnoticed in the pooled percentile.
        bool held = p99Forward <= kMaxP99ForwardMs && cpuPercent <= kMaxForwardCpuPercent && voiceErrors == 0 &&
                    closedChats == 0 && fewest > 0;
        std::printf("%s: p99 forwarding delay %.3f ms (at most %.0f ms), CPU %.1f%% (at most %.0f%%)\n",
                    held ? "HELD" : "MISSED", p99Forward, kMaxP99ForwardMs, cpuPercent, kMaxForwardCpuPercent);
        return held ? 0 : 1;
    }
    const double p99 = Percentile(gaps, 0.99);
    // The mixer sends a listener one frame per 10 ms however many talk, so about 6000 in 60 s.
    std::printf("voice: frames per listener %d..%d (%.0f expected); gap mean %.2f ms, p50 %.2f, p99 %.2f, p99.9 %.2f, "
                "max %.2f ms; %d errors or disconnects\n",
                fewest, most, wall * 100, meanGap, Percentile(gaps, 0.5), p99, Percentile(gaps, 0.999),
                Percentile(gaps, 1.0), voiceErrors);
    if (haveTickWork) {
        std::printf("server: %s ticks, tick work mean %s us, max %s us; process CPU %.1f%% of one core\n",
                    tickWork[1].str().c_str(), tickWork[2].str().c_str(), tickWork[3].str().c_str(), cpu / wall * 100);
    }
    std::printf("chat: %d messages sent, %ld of %ld deliveries, latency p50 %.2f ms, p99 %.2f ms, max %.2f ms; %d "
                "clients closed\n",
                sent, delivered, expected, Percentile(chatLatencyMs, 0.5), Percentile(chatLatencyMs, 0.99),
                Percentile(chatLatencyMs, 1.0), closedChats);
    std::printf("load average after: %s\n", loadAfter.c_str());
    // Chat counts and latency are reported but don't decide the result; of the chat side only
    // closed connections do.
    bool held = p99 <= kMaxP99GapMs && voiceErrors == 0 && closedChats == 0 && fewest > 0;
    std::printf("%s: p99 frame gap %.2f ms (at most %.0f ms)\n", held ? "HELD" : "MISSED", p99, kMaxP99GapMs);
    return held ? 0 : 1;
}
